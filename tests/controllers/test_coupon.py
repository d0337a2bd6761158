"""CouponController over HTTP: the automatic test order, the pick-up notice, refunds, relay test."""

from __future__ import annotations

import hashlib
import json
from concurrent.futures import ThreadPoolExecutor
from datetime import UTC, datetime
from typing import Any

import pytest

from vantorel_simulators.relay import empty_items, item_failed, item_ordered, items, pending

SUCCESS = json.dumps({"code": 200, "message": "success"}).encode()
AUTO_ORDER_PATH = "/tukautoorder.aspx"
DETAIL_PATH = "/Core.asmx/TUK_Auto_UpdateOrderDetail"
DONE_PATH = "/Core.asmx/TUK_Auto_GetDoneOrder"
TEMPLATE_PATH = "/cgi-bin/message/template/send"
REFUND_PATH = "/v3/refund/domestic/refunds"
TEST_JOB = "3f9a1c7e5b2d48a6907e1d4c2b8f6a05"
REFUSED = json.dumps({"code": 400, "message": "退款订单不存在"}).encode()

# Three of the four routes are test routes, served only when enabled.
pytestmark = pytest.mark.test_routes


def body_of(value: Any) -> bytes:
    return json.dumps(value).encode()


# -- automatic test order -------------------------------------------------------------------


def frozen_now() -> datetime:
    """Nine tenths of a second past the current second (the ordering service checks ts)."""
    now = datetime.now(UTC).replace(tzinfo=None)
    return now.replace(microsecond=900_000)


def test_auto_order_signs_with_the_truncated_time_and_waits_for_the_relay(
    shop: Any, clock: Any, capsys: Any
) -> None:
    now = frozen_now()
    clock.set(now)
    ts = str(int(now.replace(tzinfo=UTC).timestamp()))
    reply = shop.post("/api/tuk_auto_order")
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.content == SUCCESS

    [order] = shop.sims.ordering.app.requests_to(AUTO_ORDER_PATH)
    token = hashlib.md5(f"2024050#{ts}#Rq4mT7Zw#2#2024050".encode()).hexdigest()
    assert (order.header("token"), order.header("ts"), order.header("sn")) == (token, ts, "1")
    assert order.header("Content-Type") == "application/json"
    expected_order = {
        "userid": 2024050,
        "productid": 2,
        "orderno": "2024050",
        "sku": "汉堡三选一",
        "skuid": "汉堡三选一",
        "num": 1,
        "price": 1,
        "indate": now.strftime("%Y-%m-%d %H:%M:%S"),
    }
    assert order.body == body_of(expected_order)

    [job] = shop.sims.ordering.app.jobs
    [detail] = shop.sims.relay.app.requests_to(DETAIL_PATH)
    mutildata = json.dumps([{"id": 0, "data": [1], "ismutil": 1, "couponidx": 0}])
    orderdetail = json.dumps(
        {
            "storename": "王家港大润发",
            "storeaddr": "长江西路345号城发悦邻广场负一层大润发超市",
            "storetel": "QG1298",
            "storecode": "QG1298",
            "pickupmethod": 2,
            "ordermono": "",
            "booking": "",
        }
    )
    assert detail.body == body_of({"mutildata": mutildata, "orderdetail": orderdetail, "uuid": job})
    assert clock.slept == [5]
    [done] = shop.sims.relay.app.requests_to(DONE_PATH)
    assert done.body == body_of({"uuid": job})
    printed = capsys.readouterr().out
    assert job in printed and "autoorder/job/" + job in printed


def test_auto_order_refused_by_the_relay_neither_waits_nor_queries(shop: Any, clock: Any) -> None:
    clock.set(frozen_now())
    shop.sims.relay.app.detail_refusal = (1, "门店不存在")
    reply = shop.post("/api/tuk_auto_order")
    assert reply.content == SUCCESS
    assert clock.slept == []
    assert shop.sims.relay.app.requests_to(DONE_PATH) == []


def test_auto_order_url_ending_in_a_slash_gives_an_empty_job(shop: Any, clock: Any) -> None:
    clock.set(frozen_now())
    shop.sims.ordering.app.set_error_reply(
        AUTO_ORDER_PATH, 200, {"url": "http://ordering.test/autoorder/job/"}
    )
    reply = shop.post("/api/tuk_auto_order")
    assert reply.content == SUCCESS
    [detail] = shop.sims.relay.app.requests_to(DETAIL_PATH)
    assert json.loads(detail.body)["uuid"] == ""
    assert clock.slept == []  # the relay refuses a detail without a job


# -- pick-up notice -------------------------------------------------------------------------


def test_pick_message_sends_the_fixed_template_and_passes_the_reply_on(
    shop: Any, wechat_app: Any
) -> None:
    reply = shop.post("/api/post_pick_message", data={"openid": "o-buyer-0001"})

    [sent] = wechat_app.requests_to(TEMPLATE_PATH)
    assert sent.header("Content-Type") == "application/json"
    assert sent.query["access_token"] == wechat_app.valid_access_token()
    expected_notice = {
        "touser": "o-buyer-0001",
        "template_id": "Zp3kQ_vR8mWn2LxT-hY6cBa0dJ4sFg7Ue9NoKi1Mq5E",
        "url": "",
        "data": {
            "first": {"value": "尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。"},
            "keyword1": {"value": "门店名称"},
            "keyword2": {"value": "订单编号"},
            "keyword3": {"value": "[A1024]"},
            "keyword4": {"value": "取餐方式"},
            "keyword5": {"value": "下单时间"},
        },
    }
    assert sent.body == body_of(expected_notice)
    assert sent.body.isascii()
    assert reply.content == body_of({"errcode": 0, "errmsg": "ok", "msgid": 2_000_000_001})


def test_pick_message_error_of_wechat_is_passed_on(shop: Any, wechat_app: Any) -> None:
    wechat_app.template_ids = {"another-template"}
    reply = shop.post("/api/post_pick_message", data={"openid": "o-buyer-0001"})
    assert reply.status_code == 200
    assert reply.content == body_of({"errcode": 40037, "errmsg": "invalid template_id"})


def test_pick_message_without_an_access_token_answers_the_refusal_and_sends_nothing(
    shop: Any, wechat_app: Any
) -> None:
    wechat_app.token_error = {"errcode": 40125, "errmsg": "invalid appsecret"}
    reply = shop.post("/api/post_pick_message", data={"openid": "o-buyer-0001"})
    assert reply.status_code == 200
    assert reply.content == body_of({"errcode": 40125, "errmsg": "invalid appsecret"})
    assert wechat_app.requests_to(TEMPLATE_PATH) == []


# -- refunds --------------------------------------------------------------------------------

BUYER = {"name": "买家", "openid": "o-buyer-0001", "token": "tok-buyer"}
OTHER = {"name": "别人", "openid": "o-other-0002", "token": "tok-other"}


def add_paid_order(
    shop: Any, user: dict[str, Any], amount: float, units: list[tuple[float, str]] | None = None
) -> dict[str, Any]:
    """An order of ``user`` paid through the payment route and the WeChat Pay simulator.

    ``units`` are (price, detail state) of its lines; by default one unit of ``amount`` that
    was cancelled (paid, never delivered).
    """
    units = units if units is not None else [(amount, "cancel")]
    with shop.env() as env:
        record = env["tuk.user"].search([("token", "=", user["token"])], limit=1)
        if not record:
            record = env["tuk.user"].create(dict(user))
        order = env["sale.order"].create(
            {
                "tuk_user_id": record.id,
                "store_code": "QG1298",
                "line_ids": [(0, 0, {"quantity": 1, "unit_price": price}) for price, _ in units],
            }
        )
        order_id, name = order.id, order.name
    started = shop.call(
        "/api/wechat_jsapi_payment", json_body={"token": user["token"], "order_id": order_id}
    )
    assert started["code"] == 200
    delivery = shop.sims.pay.app.simulate_payment(name)
    assert delivery.acknowledged
    with shop.env() as env:
        order = env["sale.order"].browse(order_id)
        transaction_id = order.transaction_id
        for line, (_, state) in zip(order.line_ids.sorted("id"), units, strict=True):
            line.detail_state = state
    assert transaction_id
    return {"id": order_id, "name": name, "transaction_id": transaction_id}


def refund_form(token: str | None, order: dict[str, Any], **changes: Any) -> dict[str, Any]:
    form = {
        "token": token,
        "id": str(order["id"]),
        "transaction_id": order["transaction_id"],
        "out_trade_no": order["name"],
        **changes,
    }
    return {key: value for key, value in form.items() if value is not None}


def refund_orders(shop: Any) -> list[dict[str, Any]]:
    with shop.env() as env:
        return [
            {
                "name": r.name,
                "state": r.state,
                "sale_order_id": r.sale_order_id.id,
                "tuk_user_id": r.tuk_user_id.id,
            }
            for r in env["sale.refund.order"].search([], order="id")
        ]


@pytest.mark.parametrize(("amount", "fen"), [(None, 1250), ("2.5", 250), ("12.5", 1250)])
def test_refund_is_requested_under_a_new_refund_order_and_completed_by_its_notification(
    shop: Any, wechat_app: Any, amount: str | None, fen: int
) -> None:
    order = add_paid_order(shop, BUYER, 12.5)
    reply = shop.post(
        "/api/wechat_jsapi_refund", data=refund_form("tok-buyer", order, amount=amount)
    )

    [refund_order] = refund_orders(shop)
    with shop.env() as env:
        buyer_id = env["tuk.user"].search([("token", "=", "tok-buyer")]).id
    assert refund_order["sale_order_id"] == order["id"]
    assert refund_order["tuk_user_id"] == buyer_id
    refund = shop.sims.pay.app.refunds[refund_order["name"]]
    assert (refund.out_trade_no, refund.transaction_id) == (order["name"], order["transaction_id"])
    assert (refund.refund, refund.total) == (fen, 1250)
    assert reply.status_code == 200
    value = json.loads(reply.content)
    assert reply.content == body_of(value)
    assert refund.out_refund_no in reply.text

    # WeChat Pay notifies the refund: the refund order is done.
    deliveries = shop.sims.pay.app.wait_for_deliveries(2)
    assert deliveries[-1].acknowledged
    assert [r["state"] for r in refund_orders(shop)] == ["done"]


@pytest.mark.parametrize(
    ("token", "changes"),
    [
        ("tok-unknown", {}),
        (None, {}),
        ("tok-other", {}),
        ("tok-buyer", {"out_trade_no": "SO-ANOTHER"}),
        ("tok-buyer", {"out_trade_no": None}),
        ("tok-buyer", {"transaction_id": "4200000000000000000000000001"}),
        ("tok-buyer", {"id": "abc"}),
        ("tok-buyer", {"id": None}),
        ("tok-buyer", {"id": "4711"}),
    ],
    ids=[
        "unknown-token",
        "no-token",
        "not-the-owner",
        "another-order-number",
        "no-order-number",
        "another-payment",
        "id-not-a-number",
        "no-id",
        "unknown-id",
    ],
)
def test_refund_of_an_order_that_is_not_the_callers_own_is_refused(
    shop: Any, wechat_app: Any, token: str | None, changes: dict[str, Any]
) -> None:
    order = add_paid_order(shop, BUYER, 5.0)
    add_paid_order(shop, OTHER, 3.0)
    form = refund_form(token, order, **changes)
    reply = shop.post("/api/wechat_jsapi_refund", data=form)
    assert reply.content == REFUSED
    assert refund_orders(shop) == []
    assert shop.sims.pay.app.requests_to(REFUND_PATH) == []


NOT_REFUNDABLE = json.dumps({"code": 400, "message": "订单不可退款"}).encode()


def refund_request(shop: Any, order: dict[str, Any], amount: str | None = None) -> Any:
    return shop.post(
        "/api/wechat_jsapi_refund", data=refund_form("tok-buyer", order, amount=amount)
    )


def refunded_fen(shop: Any) -> list[int]:
    return [refund.refund for refund in shop.sims.pay.app.refunds.values()]


def test_only_units_paid_and_not_delivered_are_refunded_and_never_more(
    shop: Any, wechat_app: Any
) -> None:
    # Paid 20.50: 5.00 cancelled and 7.50 failed are refundable, 3.00 and 5.00 were delivered
    # or are still being ordered.
    units = [(5.0, "cancel"), (7.5, "fail"), (3.0, "success"), (5.0, "wait")]
    order = add_paid_order(shop, BUYER, 0, units)
    assert json.loads(refund_request(shop, order, "2.5").content)["code"] == 200
    assert refund_request(shop, order, "10.01").content == NOT_REFUNDABLE
    assert json.loads(refund_request(shop, order).content)["code"] == 200  # the rest: 10.00
    for amount in ("0.01", None):
        assert refund_request(shop, order, amount).content == NOT_REFUNDABLE
    assert refunded_fen(shop) == [250, 1000]
    with shop.env() as env:
        refunds = env["sale.refund.order"].search([], order="id")
        assert refunds.mapped("amount_fen") == [250, 1000]
        assert refunds.mapped("wechat_refund_id") == [
            shop.sims.pay.app.refunds[name].refund_id for name in refunds.mapped("name")
        ]
        assert set(refunds.mapped("wechat_status")) == {"PROCESSING"}


NOTHING_TO_REFUND = {
    # name: (units of the paid order, amount asked, whether WeChat Pay took the payment)
    "delivered": ([(9.0, "success")], None, True),
    "still being ordered": ([(9.0, "wait")], None, True),
    "submission not started": ([(9.0, False)], None, True),
    "only coupons undelivered": ([(0.0, "fail"), (9.0, "success")], None, True),
    "more than undelivered": ([(9.0, "fail"), (1.0, "success")], "9.01", True),
    "unpaid": ([(9.0, "cancel")], None, False),
}


@pytest.mark.parametrize(
    ("units", "amount", "paid"), NOTHING_TO_REFUND.values(), ids=NOTHING_TO_REFUND
)
def test_the_owners_order_with_nothing_refundable_is_refused(
    shop: Any, wechat_app: Any, units: list, amount: str | None, paid: bool
) -> None:
    if paid:
        order = add_paid_order(shop, BUYER, 0, units)
    else:
        with shop.env() as env:
            user = env["tuk.user"].create(dict(BUYER))
            record = env["sale.order"].create(
                {"tuk_user_id": user.id, "line_ids": [(0, 0, {"unit_price": 9.0})]}
            )
            order = {"id": record.id, "name": record.name, "transaction_id": ""}
    assert refund_request(shop, order, amount).content == NOT_REFUNDABLE
    assert refund_orders(shop) == []
    assert shop.sims.pay.app.requests_to(REFUND_PATH) == []


@pytest.mark.parametrize("amount", ["abc", "-1", "0", "1.001", "NaN"])
def test_a_refund_amount_that_is_not_money_is_refused(
    shop: Any, wechat_app: Any, amount: str
) -> None:
    order = add_paid_order(shop, BUYER, 5.0)
    reply = json.loads(refund_request(shop, order, amount).content)
    assert reply["code"] == 400 and "amount" in reply["message"]
    assert refund_orders(shop) == []
    assert shop.sims.pay.app.requests_to(REFUND_PATH) == []


def test_concurrent_refunds_of_one_order_refund_it_once(shop: Any, wechat_app: Any) -> None:
    order = add_paid_order(shop, BUYER, 8.0)
    with ThreadPoolExecutor(4) as pool:
        replies = list(pool.map(lambda _: refund_request(shop, order), range(4)))
    codes = sorted(json.loads(reply.content)["code"] for reply in replies)
    assert codes == [200, 400, 400, 400]
    assert refunded_fen(shop) == [800]
    assert [r["state"] for r in refund_orders(shop)] in (["draft"], ["done"])


# -- relay test query -----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("outcome", "codes"),
    [
        (
            items(item_ordered("A101", "13900000001"), item_failed(), item_ordered("A102", "x")),
            ["A101", "A102"],
        ),
        (empty_items(), []),
        (pending(), []),
        (None, []),
    ],
    ids=["mixed-items", "empty-items", "pending", "unknown-job"],
)
def test_relay_test_query_answers_the_pick_codes(shop: Any, outcome: Any, codes: list[str]) -> None:
    if outcome is not None:
        shop.sims.relay.app.set_outcome(TEST_JOB, outcome)
    reply = shop.post("/api/tuk_test")
    assert reply.content == body_of({"code": 200, "data": codes, "message": "success"})
    [query] = shop.sims.relay.app.requests_to(DONE_PATH)
    assert query.body == body_of({"uuid": TEST_JOB})
