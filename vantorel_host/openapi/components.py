"""Schemas that several routes share: records as the replies show them, order bodies, and
each reply that more than one route gives, written once and referred to by name."""

from __future__ import annotations

from vantorel_host.openapi.schemas import (
    BASE64,
    INT32_MIN,
    NONCE,
    Schema,
    array,
    boolean,
    code,
    const,
    id_or_false,
    integer,
    message,
    number,
    obj,
    one_of,
    open_obj,
    record_id,
    ref,
    request_obj,
    string,
    text,
    text_or_false,
)

ORDER_STATES = ["draft", "cancel", "paid", "pick", "done", "fail"]
LINE_STATES = ["wait", "success", "fail", "cancel"]
LOCAL_TIME = "the time in UTC+8, as %Y-%m-%d %H:%M:%S"
NOT_LOGGED_IN = "用户未登录"
USED_COUPON = "存在已使用的兑换券"
COUPON_OUT_OF_DATE = "兑换券不在有效期内"
PRICE_CHANGED = "商品价格已变更"


def order_summary(phone: Schema) -> dict[str, Schema]:
    return {
        "name": string("order number, also WeChat Pay's out_trade_no"),
        "amount": number("total to pay, in yuan"),
        "number": integer("number of units"),
        "order_id": integer("record id of the order"),
        "create_date": string("creation " + LOCAL_TIME),
        "store_name": text_or_false(),
        "store_code": text_or_false(),
        "store_phone": text_or_false(),
        "store_address": text_or_false(),
        "city_code": text_or_false(),
        "city_name": text_or_false(),
        "phone": phone,
        "prepay_id": text_or_false("WeChat Pay's prepay id, once a payment was started"),
        "remark": text_or_false(),
        "state": string(enum=ORDER_STATES),
        "type": text_or_false('"1" take-away, anything else dine-in'),
        "quantity": integer("number of the order's lines (one per unit)"),
    }


def menu_product(**more: Schema) -> Schema:
    return obj(
        {
            "num": const(0, "units chosen; the front end fills it in"),
            "product_id": integer("record id of the product"),
            "link_id": integer("the record id again, not the ordering service's link id"),
            "coupon_id": const([], "coupons paying for units; the front end fills it in"),
            "type": const("2"),
            "name": text_or_false(),
            "remark": text_or_false(),
            "unit_price": number("yuan"),
            "image": text_or_false("picture URL"),
            **more,
        }
    )


# Bounds of one order: more is no meal order but a mistake (or an attack on the database).
MAX_UNITS = 100
MAX_ITEMS = 100


def units(description: str) -> Schema:
    """Units of one dish in one order: a whole number, at most MAX_UNITS."""
    return {
        "type": "integer",
        "minimum": INT32_MIN,
        "maximum": MAX_UNITS,
        "description": description,
    }


LAST_FOUR = "the last four characters of the phone the meal was ordered under, or empty text"

SCHEMAS: dict[str, Schema] = {
    "InternalError": obj(
        {"code": code(500), "message": message("internal server error")},
        "An unhandled error; the request's changes are rolled back, its API log entries kept.",
    ),
    "ServiceBusy": obj(
        {"code": code(503), "message": message("service busy, please retry")},
        "The request kept conflicting with concurrent ones (PostgreSQL); nothing was changed.",
    ),
    "TooManyRequests": obj(
        {"code": code(429), "message": message("请求过于频繁，请稍后再试")},
        "Over the per-address limit of requests of this route in this minute; nothing was done.",
    ),
    "InvalidRequest": obj(
        {
            "code": code(400),
            "message": message(
                description="the field at fault (body for the whole body) and the problem",
                pattern="^[^:]+: .+",
                examples=["order_id: is required", "body: is not JSON (Expecting value)"],
            ),
        },
        "The request does not match its operation in this document; the route did not run.",
    ),
    "NotLoggedIn": obj({"code": code(400), "message": message(NOT_LOGGED_IN)}, "unknown token"),
    "UsedCoupon": obj(
        {
            "order_id": integer(),
            "code": code(400),
            "message": message(USED_COUPON, COUPON_OUT_OF_DATE),
        },
        "A coupon that is unknown, not the caller's, not in the wallet, for another dish, or "
        f"outside its days of validity (then {COUPON_OUT_OF_DATE}): the order is cancelled "
        "and consumes nothing.",
    ),
    "PriceChanged": obj(
        {
            "code": code(400),
            "message": message(PRICE_CHANGED),
            "data": array(
                obj({"product_id": integer(), "unit_price": number("current price, in yuan")}),
                "the current price of every dish with paid units in the request",
            ),
        },
        "A paid unit's unit_price is not its product's current price (more than half a fen "
        "apart): nothing is written.",
    ),
    "OrderRefused": obj(
        {
            "code": code(400),
            "message": message(
                description="参数错误： followed by the field and what it must be, e.g. "
                "参数错误：data[0].num 须为 0 到 20 的整数",
                pattern="^参数错误：",
            ),
        },
        "A field out of bounds: num not an integer from 0 to the per-item maximum, a product "
        "that does not exist or cannot be sold, a phone that is not text, a price that is not "
        "a number, no unit at all. Nothing is written.",
    ),
    "StoreList": obj(
        {
            "code": code(200),
            "message": message("获取店铺信息成功"),
            "data": array(ref("StoreEntry")),
        }
    ),
    "StoreLookupFailed": obj(
        {"code": code(200), "message": message("获取店铺信息失败"), "data": const([])},
        "The ordering service failed or answered something unusable.",
    ),
    "WeChatPayNotification": request_obj(
        {
            "id": text(),
            "create_time": text(),
            "event_type": text(examples=["TRANSACTION.SUCCESS", "REFUND.SUCCESS"]),
            "resource_type": text(examples=["encrypt-resource"]),
            "summary": text(),
            "resource": request_obj(
                {
                    "algorithm": text(examples=["AEAD_AES_256_GCM"]),
                    "ciphertext": string(
                        "Base64 of the AES-256-GCM encrypted JSON (APIv3 key) and its tag",
                        pattern=BASE64,
                    ),
                    "associated_data": text(),
                    "original_type": text(examples=["transaction", "refund"]),
                    "nonce": string("8 to 128 ASCII characters", pattern=NONCE),
                },
                optional=("algorithm", "original_type"),
            ),
        },
        "WeChat Pay APIv3 notification; only resource.nonce, resource.associated_data and "
        "resource.ciphertext are read. A tag that does not verify yields no plaintext.",
        optional=("id", "create_time", "event_type", "resource_type", "summary"),
    ),
    "OrderItem": request_obj(
        {
            "coupon_id": array(record_id(), "ids of the caller's coupons paying for units"),
            "product_id": record_id("record id of the product (the menu's product_id)"),
            "num": units("units of the dish"),
            "unit_price": number(
                "price of one paid unit, in yuan; needed when num exceeds the coupons"
            ),
        },
        "One dish of an order: a line at price 0 per coupon, then paid lines up to num. "
        "Other keys of a menu entry may come along; they are not read.",
    ),
    "CouponOrderItem": request_obj(
        {
            "coupon_id": array(record_id(), "ids of the caller's coupons: one line each"),
            "product_id": record_id(),
            "num": units("0 leaves the item out; any other value takes all its coupons"),
        },
    ),
    "CouponEntry": obj(
        {
            "name": text_or_false(),
            "code": text_or_false("redemption code"),
            "coupon_id": integer(),
            "product_id": id_or_false("the dish the coupon is good for"),
            "parent_product_id": id_or_false("a combo offering that dish, if any"),
            "product_name": text_or_false(),
            "image_url": text_or_false(),
            "linkid": id_or_false("the same as product_id"),
            "start_date": text_or_false("%Y-%m-%d"),
            "end_date": text_or_false("last day of validity, %Y-%m-%d"),
        }
    ),
    "OrderListEntry": obj(
        {
            **order_summary(string("the last four characters of the phone, or empty text")),
            "product_name": text_or_false("the product of the order's last line"),
            "image": text_or_false("its picture URL"),
        }
    ),
    "LineDetail": obj(
        {
            "product_name": text_or_false(),
            "product_id": integer(),
            "link_id": text_or_false("the ordering service's link id(s) of the dish"),
            "image": text_or_false(),
            "pick_code": text_or_false(),
            "phone": string(LAST_FOUR),
            "quantity": integer(),
            "unit_price": number("0 for a unit paid by coupon"),
            "total_price": number(),
            "coupon_id": array(integer()),
            "show_remark": string("why the unit failed and what became of its price, or empty"),
        }
    ),
    "OrderDetail": obj(
        {
            **order_summary(text_or_false("the whole phone")),
            "detail": array(ref("LineDetail"), "one entry per unit"),
        }
    ),
    "PayResultLine": obj(
        {
            "product_name": text_or_false(),
            "image": text_or_false(),
            "pick_code": text_or_false("set once the unit was ordered"),
            "phone": string(LAST_FOUR),
            "quantity": integer(),
            "unit_price": number(),
            "total_price": number(),
            "product_id": integer(),
            "link_id": text_or_false(),
            "coupon_id": array(integer()),
            "detail_state": {"anyOf": [{"type": "string", "enum": LINE_STATES}, {"const": False}]},
            "show_remark": string(),
        }
    ),
    "CityGroup": obj(
        {
            "letter": string("upper-case initial of cityNameEn"),
            "cities": array(
                obj(
                    {
                        "gbCityCode": string(),
                        "cityNameZh": string(),
                        "cityNameEn": string(),
                        "lat": {"type": ["number", "string"]},
                        "lng": {"type": ["number", "string"]},
                    }
                )
            ),
        }
    ),
    "StoreEntry": obj(
        {
            "storecode": {"type": ["string", "null"]},
            "storename": {"type": ["string", "null"]},
            "address": {"type": ["string", "null"]},
            "phone": {"type": ["string", "null"]},
            "starttime": {"type": ["string", "null"]},
            "endtime": {"type": ["string", "null"]},
            "boolOpenTime": boolean("takes orders now; false outside 09:30-23:59 Beijing time"),
            "lat": {"type": ["number", "string"]},
            "lng": {"type": ["number", "string"]},
            "distance": number("from the user, km, 2 decimals"),
        },
        "A store as the ordering service lists it; empty text stands for a missing key.",
    ),
    "MenuComponent": menu_product(),
    "MenuCombo": menu_product(
        grandchild=array(ref("MenuComponent"), "the components on sale"),
        is_multiple=const(True),
    ),
    "MenuSingle": menu_product(is_multiple=const(False)),
    "MenuCategory": obj(
        {
            "number": integer("sort key"),
            "name": text_or_false(),
            "icon": text_or_false(),
            "children": array(one_of(ref("MenuCombo"), ref("MenuSingle"))),
        }
    ),
    "WeChatObject": open_obj(
        {"errcode": integer(), "errmsg": string()},
        "The WeChat platform's reply as it came (an error object on a refusal).",
    ),
}


def order_body(*, phone_required: bool, item: str) -> Schema:
    properties = {
        "token": text("the user's token"),
        "phone": text("the phone to order under"),
        "type": {
            "anyOf": [text(), {"type": "integer"}],
            "description": '"1" take-away, else dine-in',
        },
        "store_name": text(),
        "store_code": text(),
        "store_address": text(),
        "store_phone": text(),
        "city_name": text(),
        "city_code": text(),
        "remark": text(),
        "data": array(ref(item), "the dishes, in order") | {"maxItems": MAX_ITEMS},
    }
    return request_obj(properties, optional=() if phone_required else ("phone",))
