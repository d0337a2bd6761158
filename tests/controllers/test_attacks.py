"""The shop's money routes tried as an attacker would: each attempt is refused, nothing moves.

One walk through the attempts, each followed by a look at everything that holds or moves
money: orders and their units, coupons, refunds, the user's record, and what WeChat Pay and
the ordering service were asked.
"""

from __future__ import annotations

import datetime
import json
from typing import Any

from vantorel_host import demo_data as demo

JSAPI_PATH = "/v3/pay/transactions/jsapi"
REFUND_PATH = "/v3/refund/domestic/refunds"
AUTO_ORDER_PATH = "/tukautoorder.aspx"
LONG_IDS = ["9" * 19, "9" * 5000]  # past SQLite's integers; past int()'s 4,300 digits
STORE = {
    "type": 1,
    "store_name": "王家港大润发",
    "store_code": "QG1298",
    "store_address": "长江西路345号",
    "store_phone": "0532-88886666",
    "city_name": "青岛",
    "city_code": "370200",
    "remark": "",
}


def money_state(shop: Any) -> dict[str, Any]:
    """Everything an attempt could change, the cancelled record of a refused order aside."""
    with shop.env() as env:
        orders = env["sale.order"].search([("state", "!=", "cancel")], order="id")
        lines = env["sale.order.line"].search([("detail_state", "!=", "cancel")], order="id")
        state = {
            "orders": [(o.id, o.state, o.is_paid, o.amount, o.prepay_id) for o in orders],
            "lines": [(ln.id, ln.unit_price, ln.detail_state) for ln in lines],
            "coupons": [(c.id, c.state) for c in env["tuk.coupon"].search([], order="id")],
            "refunds": env["sale.refund.order"].search_count([]),
            "phones": env["tuk.user"].search([], order="id").mapped("phone"),
        }
    pay, ordering = shop.sims.pay.app, shop.sims.ordering.app
    state["wechat_pay"] = (len(pay.requests_to(JSAPI_PATH)), len(pay.requests_to(REFUND_PATH)))
    state["submitted"] = len(ordering.requests_to(AUTO_ORDER_PATH))
    return state


def create(shop: Any, model: str, **vals: Any) -> int:
    with shop.env() as env:
        return env[model].create(vals).id


def post_json(shop: Any, path: str, body: Any) -> dict[str, Any]:
    # NaN and Infinity travel as Python's JSON writes them; the routes' decoder reads them.
    raw = json.dumps(body).encode()
    reply = shop.post(path, data=raw, headers={"Content-Type": "application/json"})
    assert reply.status_code == 200, reply.text
    return json.loads(reply.content)


def test_every_attack_is_refused_and_moves_nothing(shop: Any, wechat_app: Any) -> None:
    buyer = create(shop, "tuk.user", name="买家", openid="o-buyer", token="tok-buyer", phone="1")
    create(shop, "tuk.user", name="别人", openid="o-thief", token="tok-thief", phone="2")
    combo = create(shop, "tuk.product", name="超值套餐", link_id="2001", unit_price=41.5)
    big = create(shop, "tuk.product", name="豪华套餐", link_id="2002", unit_price=99.0)
    drink = create(shop, "tuk.product", name="饮料", link_id="2003", unit_price=5.0)
    drink_coupon = create(
        shop, "tuk.coupon", code="D-1", state="exchange", tuk_user_id=buyer, product_id=drink
    )
    # Drink coupons of the buyer's own, in the wallet, but past or before their days.
    day = datetime.timedelta(days=1)
    today = datetime.date.today()
    out_of_date = [
        create(
            shop,
            "tuk.coupon",
            code=code,
            state="exchange",
            tuk_user_id=buyer,
            product_id=drink,
            start_date=start,
            end_date=end,
        )  # fmt: skip
        for code, start, end in [
            ("D-OLD", today - 60 * day, today - 2 * day),
            ("D-NEW", today + 2 * day, today + 60 * day),
        ]
    ]

    def order(
        product: int, num: int, price: Any, coupons: list[int] = (), phone: str = "13800000000"
    ) -> dict[str, Any]:
        item = {"coupon_id": list(coupons), "product_id": product, "num": num, "unit_price": price}
        return {"token": "tok-buyer", "phone": phone, **STORE, "data": [item]}

    # A genuine order, paid, one unit delivered and one still being ordered.
    placed = post_json(shop, "/api/create_sale_order", order(combo, 2, 41.5, phone="139"))
    assert placed["code"] == 200
    payment = {"token": "tok-buyer", "order_id": placed["order_id"]}
    assert post_json(shop, "/api/wechat_jsapi_payment", payment)["code"] == 200
    assert shop.sims.pay.app.simulate_payment(placed["order_name"]).acknowledged
    with shop.env() as env:
        paid = env["sale.order"].browse(placed["order_id"])
        paid.write({"state": "done"})
        first, second = paid.line_ids
        first.write({"detail_state": "success", "pick_code": "A1024"})
        second.detail_state = "wait"
        transaction_id = paid.transaction_id
    # A draft of the buyer's, not yet paid.
    draft = post_json(shop, "/api/create_sale_order", order(combo, 1, 41.5, phone="139"))
    draft = draft["order_id"]

    before = money_state(shop)

    def refused(path: str, body: Any, reply: dict[str, Any]) -> None:
        answer = post_json(shop, path, body)
        for key, value in reply.items():
            assert answer[key] == value, (path, body, answer)
        assert money_state(shop) == before, (path, body)

    # Prices are the server's: a 41.50 combo at 1 fen, or at no sensible price at all.
    current = [{"product_id": combo, "unit_price": 41.5}]
    for price in (0.01, -41.5, 0, 1e308):
        refused("/api/create_sale_order", order(combo, 1, price),
                {"code": 400, "message": "商品价格已变更", "data": current})  # fmt: skip
    for price in (float("nan"), float("inf")):
        refused("/api/create_sale_order", order(combo, 1, price), {"code": 400})
    # Ten thousand units of a dish.
    refused("/api/create_sale_order", order(combo, 10000, 41.5), {"code": 400})

    # A 5-yuan drink coupon paying for a 99-yuan combo, in both order routes.
    refused("/api/create_sale_order", order(big, 1, 99.0, [drink_coupon]),
            {"code": 400, "message": "存在已使用的兑换券"})  # fmt: skip
    coupon_only = order(big, 1, 0, [drink_coupon])
    refused("/api/post_coupon_sale_order", coupon_only,
            {"code": 400, "message": "存在已使用的兑换券"})  # fmt: skip
    # A coupon outside its days of validity pays for nothing, in either route.
    for coupon in out_of_date:
        for path, price in (("/api/create_sale_order", 5.0), ("/api/post_coupon_sale_order", 0)):
            refused(path, order(drink, 1, price, [coupon]),
                    {"code": 400, "message": "兑换券不在有效期内"})  # fmt: skip
    # Seventy thousand coupon ids: refused before they reach the database.
    for path in ("/api/create_sale_order", "/api/post_coupon_sale_order"):
        refused(path, order(drink, 1, 5.0, list(range(1, 70_001))),
                {"code": 400, "message": "参数错误：data[0].coupon_id 最多 20 张兑换券"})  # fmt: skip
    # An unknown coupon id in a coupon-only order: no empty order paid.
    refused("/api/post_coupon_sale_order", order(drink, 1, 0, [987654]),
            {"code": 400, "message": "存在已使用的兑换券"})  # fmt: skip

    # Refunds of what was delivered, or beyond what was not.
    refund = {
        "token": "tok-buyer",
        "id": str(placed["order_id"]),
        "out_trade_no": placed["order_name"],
        "transaction_id": transaction_id,
    }
    for amount in (None, "41.5", "0.01"):
        form = refund if amount is None else {**refund, "amount": amount}
        answer = json.loads(shop.post("/api/wechat_jsapi_refund", data=form).content)
        assert answer == {"code": 400, "message": "订单不可退款"}
        assert money_state(shop) == before
    # An order id past any integer the database holds is no order.
    for long_id in LONG_IDS:
        answer = json.loads(
            shop.post("/api/wechat_jsapi_refund", data={**refund, "id": long_id}).content
        )
        assert answer == {"code": 400, "message": "退款订单不存在"}
    # An amount whose exponent would cost the worker seconds of CPU.
    answer = json.loads(
        shop.post("/api/wechat_jsapi_refund", data={**refund, "amount": "1e999000"}).content
    )
    assert answer["code"] == 400 and answer["message"].startswith("参数错误：amount")
    assert money_state(shop) == before
    thief_refund = {**refund, "token": "tok-thief"}
    answer = json.loads(shop.post("/api/wechat_jsapi_refund", data=thief_refund).content)
    assert answer == {"code": 400, "message": "退款订单不存在"}
    assert money_state(shop) == before

    # Starting the payment of someone else's order, or of one already paid.
    refused("/api/wechat_jsapi_payment", {"token": "tok-thief", "order_id": draft},
            {"code": 400, "message": "订单不存在"})  # fmt: skip
    refused("/api/wechat_jsapi_payment", payment, {"code": 400, "message": "订单不存在"})
    for long_id in LONG_IDS:
        refused("/api/wechat_jsapi_payment", {"token": "tok-buyer", "order_id": long_id},
                {"code": 400, "message": "订单不存在"})  # fmt: skip
    # The owner can still pay their draft: the thief's attempt left no trace at WeChat Pay.
    own = post_json(shop, "/api/wechat_jsapi_payment", {"token": "tok-buyer", "order_id": draft})
    assert own["code"] == 200
    transaction = shop.sims.pay.app.transactions[order_name(shop, draft)]
    assert transaction.prepay_id == own["data"]["prepay_id"]
    assert (transaction.appid, transaction.openid, transaction.total) == (
        demo.WECHAT_APP_ID,
        "o-buyer",
        4150,
    )


def order_name(shop: Any, order_id: int) -> str:
    with shop.env() as env:
        return env["sale.order"].browse(order_id).name
