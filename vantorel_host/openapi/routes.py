"""Every route of the shop: who serves it, what it reads and every reply it gives."""

from __future__ import annotations

from dataclasses import KW_ONLY, dataclass, field

from vantorel_host.openapi.components import (
    NOT_LOGGED_IN,
    ORDER_STATES,
    order_body,
)
from vantorel_host.openapi.schemas import (
    Field,
    Schema,
    any_value,
    array,
    boolean,
    code,
    const,
    decimal_id,
    integer,
    message,
    obj,
    one_of,
    open_obj,
    optional,
    record_id,
    ref,
    request_obj,
    string,
    text,
    text_or_false,
)

OWNER_TOKEN = optional("the order owner's token; without a known one: 用户未登录")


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
        form={"token": optional("the user's token; without a known one: 用户未登录")},
        body=request_obj({"token": text()}, optional=("token",)),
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
        "getBrandWCPayRequest and the order id; a refusal of WeChat Pay answers code 400. "
        "Only the caller's own order in draft and not paid can be paid (otherwise 订单不存在); "
        "a second start within the prepay's two hours signs the same prepay_id again.",
        body=request_obj(
            {
                "token": text("the user's token"),
                "order_id": {
                    "anyOf": [
                        record_id(),
                        text(),
                        {"type": "null"},
                        {"const": False},
                    ],
                    "description": 'the order\'s id; 0, "", null or false answers 未创建订单, '
                    "a text that is no order's id 订单不存在",
                },
                "description": text("shown to the payer"),
            },
            optional=("description",),
        ),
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
            obj({"code": code(400), "message": message("订单不存在")}),
            obj({"code": code(400), "message": message(description="why no payment started")}),
        ),
    ),
    "/api/post_change_sale_order_state": Route(
        "WxApiController",
        "Submit a paid draft order for automatic ordering",
        "Only an order whose payment is confirmed (by the notification, or by asking WeChat "
        "Pay) moves to paid. A submission that fails answers an empty state; an order that "
        "is no longer a draft answers {}.",
        form={"order_id": Field("the order's id (decimal)", schema=decimal_id())},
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
        body=request_obj({"title": any_value("log title"), "log": any_value()}),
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
        "Paid units are charged their product's current price: a request at another price "
        "is refused with the current prices and writes nothing. Coupons that are unknown, not "
        "the caller's, not in the wallet or for another dish refuse the order: it is "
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
            ref("UsedCoupon"),
            ref("PriceChanged"),
            ref("OrderRefused"),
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
            ref("UsedCoupon"),
            ref("OrderRefused"),
            ref("NotLoggedIn"),
        ),
    ),
    "/api/post_sale_order_list_line": Route(
        "OrderController",
        "One order with its units",
        "code 200 only while the order is paid. An order that does not exist, or is not the "
        "caller's, answers 订单不存在.",
        form={
            "order_id": Field("the order's id (decimal)", schema=decimal_id()),
            "token": OWNER_TOKEN,
        },
        reply=one_of(
            obj({"code": code(200), "data": ref("OrderDetail"), "message": message("订单已支付")}),
            obj({"code": code(400), "data": ref("OrderDetail"), "message": message("订单未支付")}),
            obj({"code": code(400), "message": message("订单不存在")}),
            ref("NotLoggedIn"),
        ),
    ),
    "/api/post_order_is_paid": Route(
        "OrderController",
        "Whether the payment of an order is confirmed",
        "An unknown order, or another user's, answers fail.",
        form={
            "order_id": Field("the order's id (decimal)", schema=decimal_id()),
            "token": OWNER_TOKEN,
        },
        reply=one_of(
            obj({"code": code(200), "message": message("success")}),
            obj({"code": code(400), "message": message("fail", NOT_LOGGED_IN)}),
        ),
    ),
    "/api/post_pay_result": Route(
        "OrderController",
        "Poll the automatic ordering of a paid order: pick codes and failed units",
        "Waiting units are looked up at the relay; failed units are refunded or their coupon "
        "given back; the user gets a pick-up notice for new pick codes. The reply is wrapped "
        "in one more object. Another user's order is answered as an unknown one (state false) "
        "and nothing is queried, refunded or sent for it.",
        form={
            "order_id": Field("the order's id (decimal)", schema=decimal_id()),
            "token": OWNER_TOKEN,
        },
        reply=obj(
            {
                "data": one_of(
                    obj(
                        {
                            "code": code(200),
                            "data": array(ref("PayResultLine")),
                            "state": {
                                "anyOf": [
                                    {"type": "string", "enum": ORDER_STATES},
                                    {"const": False},
                                ],
                                "description": "the order's state; false for an unknown order",
                            },
                            "message": message("返回订单详情成功"),
                        }
                    ),
                    ref("NotLoggedIn"),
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
            "user_lat": optional("the user's latitude, for the distance (when stores are found)"),
            "user_lng": optional("the user's longitude"),
        },
        reply=one_of(
            ref("StoreList"),
            ref("StoreLookupFailed"),
        ),
    ),
    "/api/post_tuk_store_lbs": Route(
        "TukController",
        "The stores near the user",
        form={"user_lat": Field("the user's latitude"), "user_lng": Field("longitude")},
        reply=one_of(
            ref("StoreList"),
            ref("StoreLookupFailed"),
        ),
    ),
    "/api/post_menu_list": Route(
        "TukController",
        "The menu of a store: the local products on sale there, by category",
        "Categories are ordered by number; a combo lists the components on sale. Entries "
        "carry the keys an order item sends back (product_id, num, coupon_id, unit_price).",
        form={
            "date": optional("the day, in the ordering service's form (needed by the service)"),
            "storecode": optional("the store's code (needed by the service)"),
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
        "The order must be the user's and its number and transaction must match "
        "(退款订单不存在 otherwise). Only units paid and not delivered (failed or cancelled) "
        "and not refunded yet are refundable; an amount beyond that rest, or an order with "
        "nothing refundable, answers 订单不可退款 and nothing is refunded. A refund order "
        "is created and completed by WeChat Pay's refund notification.",
        form={
            "token": optional("the user's token"),
            "id": optional("the order's id"),
            "out_trade_no": optional("the order's number"),
            "transaction_id": optional("the order's WeChat Pay transaction"),
            "amount": optional("yuan to refund; all that is refundable when absent"),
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
                        examples=["退款订单不存在", "订单不可退款", "退款处理中"],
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
