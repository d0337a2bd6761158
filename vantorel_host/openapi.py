"""The OpenAPI 3.1 document of the shop's routes, served at ``/api/openapi.json``.

Each route is described once in :data:`ROUTES`: its form fields or JSON body and every reply
it gives, with the keys in the order the route writes them and its fixed messages. The
routes answer HTTP 200 and carry the outcome in the body's ``code``, so a route's refusals
are alternatives of its 200 reply; only an unhandled error (500) or a database too busy to
serve the request (503) changes the HTTP status.
"""

from __future__ import annotations

import functools
import importlib.metadata
import json
import logging
from collections.abc import Iterable
from dataclasses import KW_ONLY, dataclass, field
from typing import Any

import werkzeug.wrappers

from vantorel_host.web import http

_logger = logging.getLogger(__name__)

OPENAPI_PATH = "/api/openapi.json"
TITLE = "vantorel shop API"
VERSION = importlib.metadata.version("vantorel")
SERVED_METHODS = ("GET", "HEAD", "POST")

Schema = dict[str, Any]

# -- schema helpers -----------------------------------------------------------------------------


def ref(name: str) -> Schema:
    return {"$ref": f"#/components/schemas/{name}"}


def string(description: str = "", **extra: Any) -> Schema:
    return _described({"type": "string", **extra}, description)


def integer(description: str = "") -> Schema:
    return _described({"type": "integer"}, description)


def number(description: str = "") -> Schema:
    return _described({"type": "number"}, description)


def boolean(description: str = "") -> Schema:
    return _described({"type": "boolean"}, description)


def const(value: Any, description: str = "") -> Schema:
    return _described({"const": value}, description)


def text_or_false(description: str = "") -> Schema:
    """A text field of a record: an unset one reads as ``false``."""
    return _described({"anyOf": [{"type": "string"}, {"const": False}]}, description)


def id_or_false(description: str = "") -> Schema:
    """A record id through a link that may be empty (``false``)."""
    return _described({"anyOf": [{"type": "integer"}, {"const": False}]}, description)


def array(items: Schema, description: str = "") -> Schema:
    return _described({"type": "array", "items": items}, description)


def code(value: int | str) -> Schema:
    kind = "integer" if isinstance(value, int) else "string"
    return {"type": kind, "const": value}


def message(*texts: str, description: str = "", **extra: Any) -> Schema:
    """A fixed message (or one of a few); without texts, any text."""
    if not texts:
        return string(description, **extra)
    if len(texts) == 1:
        return string(description, const=texts[0], **extra)
    return string(description, enum=list(texts), **extra)


def obj(properties: dict[str, Schema], description: str = "", *, closed: bool = True) -> Schema:
    """An object whose keys, all present, come in the order given.

    ``closed=False`` for objects passed through from an outside service, which may carry
    more keys than the ones named.
    """
    schema: Schema = {
        "type": "object",
        "properties": properties,
        "required": list(properties),
        "additionalProperties": not closed,
    }
    return _described(schema, description)


def open_obj(properties: dict[str, Schema], description: str = "") -> Schema:
    """An outside service's object: the named keys may be absent, others may be present."""
    schema: Schema = {"type": "object", "properties": properties, "additionalProperties": True}
    return _described(schema, description)


def one_of(*alternatives: Schema) -> Schema:
    return alternatives[0] if len(alternatives) == 1 else {"oneOf": list(alternatives)}


def _described(schema: Schema, description: str) -> Schema:
    return {**schema, "description": description} if description else schema


# -- request helpers ----------------------------------------------------------------------------


@dataclass(frozen=True)
class Field:
    description: str
    required: bool = True


def optional(description: str) -> Field:
    return Field(description, required=False)


# -- shared schemas -----------------------------------------------------------------------------

ORDER_STATES = ["draft", "cancel", "paid", "pick", "done", "fail"]
LINE_STATES = ["wait", "success", "fail", "cancel"]
LOCAL_TIME = "the time in UTC+8, as %Y-%m-%d %H:%M:%S"
NOT_LOGGED_IN = "用户未登录"
USED_COUPON = "存在已使用的兑换券"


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
    "NotLoggedIn": obj({"code": code(400), "message": message(NOT_LOGGED_IN)}, "unknown token"),
    "WeChatPayNotification": obj(
        {
            "id": string(),
            "create_time": string(),
            "event_type": string(examples=["TRANSACTION.SUCCESS", "REFUND.SUCCESS"]),
            "resource_type": string(examples=["encrypt-resource"]),
            "summary": string(),
            "resource": obj(
                {
                    "algorithm": string(const="AEAD_AES_256_GCM"),
                    "ciphertext": string(
                        "Base64 of the AES-256-GCM encrypted JSON (APIv3 key) and its tag"
                    ),
                    "associated_data": string(),
                    "original_type": string(examples=["transaction", "refund"]),
                    "nonce": string(),
                },
                closed=False,
            ),
        },
        "WeChat Pay APIv3 notification; only resource.nonce, resource.associated_data and "
        "resource.ciphertext are read. A tag that does not verify yields no plaintext.",
        closed=False,
    ),
    "OrderItem": obj(
        {
            "coupon_id": array(integer(), "ids of the caller's coupons paying for units"),
            "product_id": integer("record id of the product (the menu's product_id)"),
            "num": integer("units of the dish"),
            "unit_price": number(
                "price of one paid unit, in yuan; needed when num exceeds the coupons"
            ),
        },
        "One dish of an order: a line at price 0 per coupon, then paid lines up to num.",
    ),
    "CouponOrderItem": obj(
        {
            "coupon_id": array(integer(), "ids of the caller's coupons: one line each"),
            "product_id": integer(),
            "num": integer("0 leaves the item out; any other value takes all its coupons"),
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
        "token": string("the user's token"),
        "phone": string("the phone to order under"),
        "type": {"type": ["string", "integer"], "description": '"1" take-away, else dine-in'},
        "store_name": string(),
        "store_code": string(),
        "store_address": string(),
        "store_phone": string(),
        "city_name": string(),
        "city_code": string(),
        "remark": string(),
        "data": array(ref(item), "the dishes, in order"),
    }
    schema = obj(properties, closed=False)
    if not phone_required:
        schema["required"] = [key for key in properties if key != "phone"]
    return schema


# -- the routes ---------------------------------------------------------------------------------


@dataclass(frozen=True)
class Route:
    """One route: who serves it, what it reads and every 200 reply it gives."""

    controller: str
    summary: str
    description: str = ""
    _: KW_ONLY
    reply: Schema
    form: dict[str, Field] = field(default_factory=dict)
    body: Schema | None = None

    @property
    def reads_input(self) -> bool:
        return bool(self.form) or self.body is not None


ROUTES: dict[str, Route] = {
    # UserController
    "/api/post_keyword_config": Route(
        "UserController",
        "A list of keywords kept in configuration",
        form={"type": Field("name of the keyword list, e.g. hot")},
        reply=obj(
            {
                "code": code(200),
                "data": array(string(), "the keywords (empty when the list does not exist)"),
                "message": message("success"),
            }
        ),
    ),
    "/api/post_user_token": Route(
        "UserController",
        "Whether a token belongs to a user",
        form={"token": Field("the token the front end holds")},
        reply=obj(
            {
                "code": code(200),
                "data": obj({"state": boolean()}),
                "message": message("success"),
            }
        ),
    ),
    "/api/post_user_login": Route(
        "UserController",
        "Log in with a WeChat web-authorisation code",
        "Exchanges the code with WeChat; creates the user at the first login. A code WeChat "
        "refuses ends in the 500 reply.",
        form={"code": Field("WeChat OAuth code")},
        reply=obj(
            {
                "data": obj({"token": string("the user's token, sent with later requests")}),
                "code": code(200),
                "message": message("登录用户成功"),
            }
        ),
    ),
    "/api/post_user_info": Route(
        "UserController",
        "The user's name",
        "The token may come as a form field or as the token key of a JSON body.",
        form={"token": Field("the user's token")},
        body=obj({"token": string()}, closed=False),
        reply=one_of(
            obj({"name": text_or_false(), "code": code(200), "message": message("success")}),
            ref("NotLoggedIn"),
        ),
    ),
    # WxApiController
    "/api/post_wx_config": Route(
        "WxApiController",
        "Configuration of the WeChat JS-SDK for the front-end page",
        "The JS-SDK ticket is cached for 7,000 seconds; when refreshing it fails, code 400 "
        "carries WeChat's reply as both data and message.",
        reply=one_of(
            obj(
                {
                    "data": obj(
                        {
                            "appid": text_or_false(),
                            "timestamp": integer("Unix time"),
                            "nonceStr": string(),
                            "signature": string("SHA-1 hex of the JS-SDK signature string"),
                        }
                    ),
                    "code": code(200),
                    "message": message("success"),
                }
            ),
            obj(
                {
                    "data": ref("WeChatObject"),
                    "code": code(400),
                    "message": ref("WeChatObject"),
                }
            ),
        ),
    ),
    "/api/wechat_jsapi_payment": Route(
        "WxApiController",
        "Start a WeChat Pay JSAPI payment of an order",
        "On success data holds the prepay id, the parameters for WeixinJSBridge "
        "getBrandWCPayRequest and the order id; a refusal of WeChat Pay answers code 400.",
        body=obj(
            {
                "token": string("the user's token"),
                "order_id": {
                    "type": ["integer", "string", "null", "boolean"],
                    "description": "the order's id; empty, 0 or null answers 未创建订单",
                },
                "description": string("shown to the payer (optional)"),
            },
            closed=False,
        )
        | {"required": ["token", "order_id"]},
        reply=one_of(
            obj({"code": code(200), "message": message("未创建订单")}),
            obj(
                {
                    "code": code(200),
                    "message": message("success"),
                    "data": obj(
                        {
                            "prepay_id": string(),
                            "appId": string(),
                            "timeStamp": string(),
                            "nonceStr": string(),
                            "package": string("prepay_id=..."),
                            "signType": string(const="RSA"),
                            "paySign": string(),
                            "order_id": integer(),
                        }
                    ),
                }
            ),
            obj({"code": code(400), "message": message(description="why no payment started")}),
        ),
    ),
    "/api/post_change_sale_order_state": Route(
        "WxApiController",
        "Submit a paid draft order for automatic ordering",
        "Only an order whose payment is confirmed (by the notification, or by asking WeChat "
        "Pay) moves to paid. A submission that fails answers an empty state; an order that "
        "is no longer a draft answers {}.",
        form={"order_id": Field("the order's id (decimal)")},
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "state": string(examples=["paid"]),
                    "message": message("success"),
                }
            ),
            obj({"code": code(400), "message": message("订单未支付")}),
            obj({"code": code(200), "state": const(""), "data": const([])}),
            obj({}, "not a draft: nothing done"),
        ),
    ),
    "/api/wechat_pay_notify": Route(
        "WxApiController",
        "WeChat Pay's payment notification (called by WeChat Pay)",
        "Records the transaction of a successful payment. Every notification that decodes is "
        "acknowledged, also one whose tag does not verify (nothing is written then).",
        body=ref("WeChatPayNotification"),
        reply=obj({"code": code("SUCCESS"), "message": message("成功")}, "acknowledgement"),
    ),
    "/api/wechat_refund_notify": Route(
        "WxApiController",
        "WeChat Pay's refund notification (called by WeChat Pay)",
        "A refund_status of SUCCESS closes the refund order. A notification whose tag does "
        "not verify is answered {}.",
        body=ref("WeChatPayNotification"),
        reply=one_of(
            obj({"code": code("SUCCESS")}, "acknowledgement"),
            obj({}, "the tag did not verify"),
        ),
    ),
    # OrderController
    "/api/post_front_error_log": Route(
        "OrderController",
        "Record an error of the front end in the API log",
        body=obj(
            {"title": string("log title"), "log": {"description": "any JSON value"}}, closed=False
        ),
        reply=obj({"code": code(200), "message": message("创建日志成功")}),
    ),
    "/api/post_exchange_coupon": Route(
        "OrderController",
        "Put the coupon with a redemption code into the user's wallet",
        form={"token": Field("the user's token"), "code": Field("the redemption code")},
        reply=one_of(
            obj({"code": code(200), "message": message("兑换成功")}),
            obj({"code": code(400), "message": message("兑换券不存在或已兑换", NOT_LOGGED_IN)}),
        ),
    ),
    "/api/post_search_user_coupon": Route(
        "OrderController",
        "The coupons in the user's wallet",
        form={"token": optional("the user's token; without a known one: 用户未登录")},
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "data": array(ref("CouponEntry")),
                    "message": message("返回兑换券列表成功"),
                }
            ),
            obj({"code": code(200), "message": message(NOT_LOGGED_IN)}),
        ),
    ),
    "/api/create_sale_order": Route(
        "OrderController",
        "Create an order, paid units and units paid by coupon",
        "Coupons that are not the caller's or not in the wallet refuse the order: it is "
        "cancelled and consumes nothing. The order is then paid with wechat_jsapi_payment.",
        body=order_body(phone_required=True, item="OrderItem"),
        reply=one_of(
            obj(
                {
                    "order_id": integer(),
                    "order_name": string(),
                    "code": code(200),
                    "message": message("success"),
                }
            ),
            obj({"order_id": integer(), "code": code(400), "message": message(USED_COUPON)}),
            ref("NotLoggedIn"),
        ),
    ),
    "/api/post_sale_order_list": Route(
        "OrderController",
        "The user's orders",
        "Unpaid drafts older than 5 minutes are cancelled here, their coupons given back. "
        "Orders without lines are left out.",
        form={"token": Field("the user's token")},
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "data": array(ref("OrderListEntry")),
                    "message": message("返回用户订单列表成功"),
                }
            ),
            ref("NotLoggedIn"),
        ),
    ),
    "/api/post_coupon_sale_order": Route(
        "OrderController",
        "Create an order paid entirely by coupons, and submit it",
        body=order_body(phone_required=False, item="CouponOrderItem"),
        reply=one_of(
            obj({"order_id": integer(), "code": code(200), "message": message("success")}),
            obj({"order_id": integer(), "code": code(400), "message": message(USED_COUPON)}),
            ref("NotLoggedIn"),
        ),
    ),
    "/api/post_sale_order_list_line": Route(
        "OrderController",
        "One order with its units",
        "code 200 only while the order is paid; an unknown order ends in the 500 reply.",
        form={"order_id": Field("the order's id (decimal)")},
        reply=one_of(
            obj({"code": code(200), "data": ref("OrderDetail"), "message": message("订单已支付")}),
            obj({"code": code(400), "data": ref("OrderDetail"), "message": message("订单未支付")}),
        ),
    ),
    "/api/post_order_is_paid": Route(
        "OrderController",
        "Whether the payment of an order is confirmed",
        form={"order_id": Field("the order's id")},
        reply=one_of(
            obj({"code": code(200), "message": message("success")}),
            obj({"code": code(400), "message": message("fail")}),
        ),
    ),
    "/api/post_pay_result": Route(
        "OrderController",
        "Poll the automatic ordering of a paid order: pick codes and failed units",
        "Waiting units are looked up at the relay; failed units are refunded or their coupon "
        "given back; the user gets a pick-up notice for new pick codes. The reply is wrapped "
        "in one more object.",
        form={"order_id": Field("the order's id")},
        reply=obj(
            {
                "data": obj(
                    {
                        "code": code(200),
                        "data": array(ref("PayResultLine")),
                        "state": {
                            "anyOf": [{"type": "string", "enum": ORDER_STATES}, {"const": False}],
                            "description": "the order's state; false for an unknown order",
                        },
                        "message": message("返回订单详情成功"),
                    }
                ),
            }
        ),
    ),
    # TukController
    "/api/post_city_name": Route(
        "TukController",
        "The city and address at a position (map geocoder)",
        "A geocoder that refuses or fails still answers code 200, with empty city and "
        "address and the reason as message.",
        form={"lat": Field("latitude"), "lng": Field("longitude")},
        reply=one_of(
            obj(
                {
                    "data": obj({"city": string()}),
                    "address": string(),
                    "code": code(200),
                    "message": message(
                        description="success, or the geocoder's failure",
                        examples=[
                            "success",
                            "API调用失败，错误信息：invalid key",
                            "请求API时发生错误，状态码：500",
                        ],
                    ),
                }
            ),
            obj(
                {
                    "code": code(200),
                    "message": message("根据经纬度获取城市名称失败"),
                    "data": const([]),
                }
            ),
        ),
    ),
    "/api/post_tuk_getcity": Route(
        "TukController",
        "All cities of the ordering service, grouped by initial letter",
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "message": message("获取城市成功"),
                    "data": obj({"data": array(ref("CityGroup"), "ordered by letter")}),
                }
            ),
            obj({"code": code(200), "message": message("获取城市信息失败"), "data": const([])}),
        ),
    ),
    "/api/post_tuk_store": Route(
        "TukController",
        "The stores of a city that match a keyword",
        form={
            "cityname": Field("city name"),
            "gbcitycode": Field("city code"),
            "keyword": Field("search text"),
            "user_lat": Field("the user's latitude, for the distance"),
            "user_lng": Field("the user's longitude"),
        },
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "message": message("获取店铺信息成功"),
                    "data": array(ref("StoreEntry")),
                }
            ),
            obj({"code": code(200), "message": message("获取店铺信息失败"), "data": const([])}),
        ),
    ),
    "/api/post_tuk_store_lbs": Route(
        "TukController",
        "The stores near the user",
        form={"user_lat": Field("the user's latitude"), "user_lng": Field("longitude")},
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "message": message("获取店铺信息成功"),
                    "data": array(ref("StoreEntry")),
                }
            ),
            obj({"code": code(200), "message": message("获取店铺信息失败"), "data": const([])}),
        ),
    ),
    "/api/post_menu_list": Route(
        "TukController",
        "The menu of a store: the local products on sale there, by category",
        "Categories are ordered by number; a combo lists the components on sale. Entries "
        "carry the keys an order item sends back (product_id, num, coupon_id, unit_price).",
        form={
            "date": Field("the day, in the ordering service's form"),
            "storecode": Field("the store's code"),
        },
        reply=obj(
            {
                "code": code(200),
                "message": message("获取菜单信息成功"),
                "data": array(ref("MenuCategory")),
            }
        ),
    ),
    "/api/post_local_menu_list": Route(
        "TukController",
        "Add the dishes of a store's menu that no product has yet",
        form={"date": Field("the day"), "storecode": Field("the store's code")},
        reply=obj({"code": code(200), "message": message("同步菜单信息成功")}),
    ),
    # CouponController
    "/api/tuk_auto_order": Route(
        "CouponController",
        "Test: place a fixed order with the ordering service and the relay",
        "Waits 5 seconds for the relay when it accepts the order detail.",
        reply=obj({"code": code(200), "message": message("success")}),
    ),
    "/api/post_pick_message": Route(
        "CouponController",
        "Test: send a sample pick-up notice as a WeChat template message",
        form={"openid": Field("the recipient's WeChat openid")},
        reply=ref("WeChatObject"),
    ),
    "/api/wechat_jsapi_refund": Route(
        "CouponController",
        "Refund (part of) a paid order of the user through WeChat Pay",
        "The order must be the user's and its number and transaction must match; a refund "
        "order is created and completed by WeChat Pay's refund notification.",
        form={
            "token": Field("the user's token"),
            "id": Field("the order's id"),
            "out_trade_no": Field("the order's number"),
            "transaction_id": Field("the order's WeChat Pay transaction"),
            "amount": optional("yuan to refund; the whole order when absent"),
        },
        reply=one_of(
            obj(
                {
                    "code": code(200),
                    "message": message("success"),
                    "data": open_obj(
                        {
                            "refund_id": string(),
                            "out_refund_no": string(),
                            "status": string(examples=["PROCESSING", "SUCCESS"]),
                            "amount": open_obj({"total": integer("fen"), "refund": integer("fen")}),
                        },
                        "WeChat Pay's refund reply",
                    ),
                }
            ),
            obj(
                {
                    "code": code(400),
                    "message": message(
                        description="why no refund started",
                        examples=["退款订单不存在", "退款金额超过订单金额"],
                    ),
                }
            ),
        ),
    ),
    "/api/tuk_test": Route(
        "CouponController",
        "Test: the pick codes the relay holds for a fixed job",
        reply=obj(
            {
                "code": code(200),
                "data": array(string(), "pick codes"),
                "message": message("success"),
            }
        ),
    ),
}

TAGS = [
    {"name": "UserController", "description": "WeChat login, tokens, keyword lists"},
    {"name": "WxApiController", "description": "JS-SDK configuration, WeChat Pay"},
    {"name": "OrderController", "description": "Coupon wallet, orders, pay results"},
    {"name": "TukController", "description": "Cities, stores and menus"},
    {"name": "CouponController", "description": "Refunds and test routes of automatic ordering"},
]

OVERVIEW = """\
The routes of the vantorel shop behind its WeChat front end. Every route takes POST only \
and answers HTTP 200 with a JSON body (non-ASCII characters as \\u escapes) whose `code` \
tells the outcome: 200 for success, 400 for a refusal; the WeChat Pay notifications \
answer "SUCCESS". Form fields may also come in the query string; a form field wins over \
a query field of the same name. JSON bodies are read raw: send them as application/json, \
not as a form. Cross-origin calls are allowed from any origin. An unhandled error answers \
HTTP 500 and changes nothing."""

FORM_NOTE = "Each field may also be sent in the query string."
JSON_NOTE = "Read raw: send it as application/json, not as a form, which would be consumed."


def _form_schema(form: dict[str, Field]) -> Schema:
    return {
        "type": "object",
        "properties": {name: string(wanted.description) for name, wanted in form.items()},
        "required": [name for name, wanted in form.items() if wanted.required],
    }


def _request_body(route: Route) -> Schema:
    content: Schema = {}
    if route.form:
        form = {"schema": _form_schema(route.form)}
        content["application/x-www-form-urlencoded"] = form
        content["multipart/form-data"] = form
    if route.body is not None:
        content["application/json"] = {"schema": route.body}
    required = route.body is not None or any(wanted.required for wanted in route.form.values())
    description = FORM_NOTE if route.form else JSON_NOTE
    return {"description": description, "required": required, "content": content}


def _operation(path: str, route: Route) -> Schema:
    operation: Schema = {
        "operationId": path.rsplit("/", 1)[-1],
        "tags": [route.controller],
        "summary": route.summary,
    }
    if route.description:
        operation["description"] = route.description
    if route.reads_input:
        operation["requestBody"] = _request_body(route)
    operation["responses"] = {
        "200": {
            "description": "The route's reply; code in the body tells the outcome.",
            "content": {"application/json": {"schema": route.reply}},
        },
        "500": {"$ref": "#/components/responses/InternalError"},
        "503": {"$ref": "#/components/responses/ServiceBusy"},
    }
    return {"post": operation}


def _error_response(description: str, schema: str, example: Schema, **headers: Any) -> Schema:
    response: Schema = {
        "description": description,
        "content": {"application/json": {"schema": ref(schema), "example": example}},
    }
    if headers:
        response["headers"] = headers
    return response


def document(routes: Iterable[str]) -> dict[str, Any]:
    """The OpenAPI 3.1 document of ``routes``, in the order of :data:`ROUTES`.

    A route that :data:`ROUTES` does not describe is left out (and logged): the document
    never claims a shape it does not know.
    """
    served = set(routes)
    for path in sorted(served - ROUTES.keys()):
        _logger.warning("route %s has no OpenAPI description", path)
    paths = {path: _operation(path, route) for path, route in ROUTES.items() if path in served}
    return {
        "openapi": "3.1.0",
        "info": {"title": TITLE, "version": VERSION, "description": OVERVIEW},
        "servers": [{"url": "/", "description": "this host"}],
        "tags": TAGS,
        "paths": paths,
        "components": {
            "schemas": SCHEMAS,
            "responses": {
                "InternalError": _error_response(
                    "Unhandled error; the traceback goes to the server log only.",
                    "InternalError",
                    {"code": 500, "message": "internal server error"},
                ),
                "ServiceBusy": _error_response(
                    "Repeated transaction conflicts (PostgreSQL); retry the request.",
                    "ServiceBusy",
                    {"code": 503, "message": "service busy, please retry"},
                    **{"Retry-After": {"schema": {"type": "integer"}}},
                ),
            },
        },
    }


@functools.lru_cache(maxsize=8)
def _encoded(routes: tuple[str, ...]) -> str:
    return json.dumps(document(routes), ensure_ascii=False)


def openapi_route(httprequest: werkzeug.wrappers.Request, routes: Iterable[str]) -> http.Response:
    """Serve the document of ``routes`` (GET, HEAD or POST), readable from any origin."""
    if httprequest.method not in SERVED_METHODS:
        body = json.dumps({"code": 405, "message": "method not allowed"})
        return http.Response(
            body,
            status=405,
            content_type="application/json",
            headers={"Allow": ", ".join(SERVED_METHODS)},
        )
    return http.Response(
        _encoded(tuple(sorted(routes))),
        content_type="application/json; charset=utf-8",
        headers={"Access-Control-Allow-Origin": "*"},
    )
