"""WxApiController over HTTP: JS-SDK configuration, payment start and the move to "paid"."""

from __future__ import annotations

import hashlib
import json
import time
from concurrent.futures import ThreadPoolExecutor
from datetime import UTC, datetime, timedelta
from typing import Any

import pytest

from vantorel_host import demo_data as demo
from vantorel_simulators.relay import ordered as relay_ordered

FRONTEND_URL = "http://shop.test/"
NOW = datetime(2026, 3, 1, 4, 0, 0)
NOW_TS = int(NOW.replace(tzinfo=UTC).timestamp())
TOKEN_PATH = "/cgi-bin/token"
TICKET_PATH = "/cgi-bin/ticket/getticket"
JSAPI_PATH = "/v3/pay/transactions/jsapi"
AUTO_ORDER_PATH = "/tukautoorder.aspx"
BUYER = {"name": "买家", "openid": "o-buyer-0001", "token": "tok-buyer"}


def body_of(value: Any) -> bytes:
    return json.dumps(value).encode()


@pytest.fixture
def buyer(shop: Any, wechat_app: Any) -> dict[str, Any]:
    with shop.env() as env:
        user = env["tuk.user"].create(dict(BUYER))
        return {**BUYER, "id": user.id}


def add_order(shop: Any, user_id: int | None, prices: list[float], **vals: Any) -> dict[str, Any]:
    """A sale order of one unit per price, at a store the ordering simulator knows."""
    with shop.env() as env:
        product = env["tuk.product"].create(
            {"name": "汉堡", "link_id": "1001", "unit_price": prices[0] if prices else 0}
        )
        lines = [
            (0, 0, {"product_id": product.id, "quantity": 1, "unit_price": price})
            for price in prices
        ]
        order = env["sale.order"].create(
            {
                "tuk_user_id": user_id,
                "phone": "13900001111",
                "type": "1",
                "store_name": "王家港大润发",
                "store_code": "QG1298",
                "store_address": "长江西路345号",
                "store_phone": "0532-88886666",
                "city_name": "青岛",
                "city_code": "370200",
                "line_ids": lines,
                **vals,
            }
        )
        return {"id": order.id, "name": order.name}


def read_order(shop: Any, order_id: int) -> dict[str, Any]:
    with shop.env() as env:
        order = env["sale.order"].browse(order_id)
        return {
            "state": order.state,
            "is_paid": order.is_paid,
            "transaction_id": order.transaction_id,
            "pay_time": order.pay_time,
            "prepay_id": order.prepay_id,
            "line_states": order.line_ids.mapped("detail_state"),
        }


def ticket_cache(shop: Any) -> tuple[Any, Any]:
    with shop.env() as env:
        params = env["ir.config_parameter"].sudo()
        return params.get_param("jsapi_ticket"), params.get_param("js_api_timestamp1")


def set_ticket_cache(shop: Any, ticket: str, fetched_at: int) -> None:
    with shop.env() as env:
        params = env["ir.config_parameter"].sudo()
        params.set_param("jsapi_ticket", ticket)
        params.set_param("js_api_timestamp1", fetched_at)


def js_sdk_signature(ticket: str, nonce: str, timestamp: int) -> str:
    text = f"jsapi_ticket={ticket}&noncestr={nonce}&timestamp={timestamp}&url={FRONTEND_URL}"
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


def config_reply(ticket: str, timestamp: int) -> bytes:
    """The configuration reply: the app secret is not part of it."""
    data = {
        "appid": demo.WECHAT_APP_ID,
        "timestamp": timestamp,
        "nonceStr": str(timestamp),
        "signature": js_sdk_signature(ticket, str(timestamp), timestamp),
    }
    return body_of({"data": data, "code": 200, "message": "success"})


# -- JS-SDK configuration ------------------------------------------------------------------


def test_config_fetches_and_caches_a_ticket_and_signs_with_it(
    shop: Any, wechat_app: Any, clock: Any
) -> None:
    clock.set(NOW + timedelta(milliseconds=600))  # rounds up to the next second
    reply = shop.post("/api/post_wx_config")

    [ticket] = wechat_app.tickets
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.content == config_reply(ticket, NOW_TS + 1)
    assert ticket_cache(shop) == (ticket, str(NOW_TS + 1))
    # The signature checks out against the reply's own fields.
    data = json.loads(reply.content)["data"]
    assert list(data) == ["appid", "timestamp", "nonceStr", "signature"]
    assert data["signature"] == js_sdk_signature(ticket, data["nonceStr"], data["timestamp"])
    assert demo.WECHAT_APP_SECRET not in reply.text
    [token_call] = wechat_app.requests_to(TOKEN_PATH)
    assert token_call.query == {
        "grant_type": "client_credential",
        "appid": demo.WECHAT_APP_ID,
        "secret": demo.WECHAT_APP_SECRET,
    }
    [ticket_call] = wechat_app.requests_to(TICKET_PATH)
    assert ticket_call.query["type"] == "jsapi"


@pytest.mark.parametrize(
    ("age", "refreshed"), [(7000, False), (7001, True), (-10, False), (86500, True)]
)
def test_cached_ticket_is_reused_up_to_7000_seconds(
    shop: Any, wechat_app: Any, clock: Any, age: int, refreshed: bool
) -> None:
    clock.set(NOW)
    set_ticket_cache(shop, "cached-ticket", NOW_TS - age)
    reply = shop.post("/api/post_wx_config")

    if refreshed:
        [ticket] = wechat_app.tickets
        assert ticket_cache(shop) == (ticket, str(NOW_TS))
        assert len(wechat_app.requests_to(TOKEN_PATH)) == 1
    else:
        ticket = "cached-ticket"
        assert ticket_cache(shop) == (ticket, str(NOW_TS - age))
        assert wechat_app.received == []
    assert reply.content == config_reply(ticket, NOW_TS)


@pytest.mark.parametrize("cached", [True, False], ids=["stale-cache", "empty-cache"])
@pytest.mark.parametrize("refusal", ["short-lifetime", "error-object"])
def test_failed_refresh_answers_400_and_keeps_the_cache(
    shop: Any, wechat_app: Any, clock: Any, cached: bool, refusal: str
) -> None:
    clock.set(NOW)
    if cached:
        set_ticket_cache(shop, "old-ticket", NOW_TS - 7001)
    if refusal == "short-lifetime":
        wechat_app.token_expires_in = 7199
    else:
        wechat_app.token_error = {"errcode": 40164, "errmsg": "调用IP不在白名单中 rid: 6a1f"}
    reply = shop.post("/api/post_wx_config")

    refused = json.loads(reply.content)["data"]
    if refusal == "short-lifetime":
        assert refused["expires_in"] == 7199 and refused["access_token"]
    else:
        assert refused == wechat_app.token_error
    assert reply.content == body_of({"data": refused, "code": 400, "message": refused})
    assert wechat_app.requests_to(TICKET_PATH) == []
    expected_cache = ("old-ticket", str(NOW_TS - 7001)) if cached else (False, False)
    assert ticket_cache(shop) == expected_cache


# -- payment start --------------------------------------------------------------------------


@pytest.mark.parametrize("order_id", [0, "", None, False])
def test_payment_without_an_order_starts_nothing(
    shop: Any, buyer: dict[str, Any], order_id: Any
) -> None:
    body = {"token": buyer["token"], "order_id": order_id}
    reply = shop.post("/api/wechat_jsapi_payment", json_body=body)
    assert reply.content == body_of({"code": 200, "message": "未创建订单"})
    assert shop.logs("微信支付") == []
    assert shop.sims.pay.app.received == []


@pytest.mark.parametrize(
    ("prices", "fen"), [([0.5], 50), ([12.34], 1234), ([0.07], 7), ([9.9, 0.1], 1000)]
)
def test_payment_start_charges_the_order_amount_and_keeps_the_prepay_id(
    shop: Any, buyer: dict[str, Any], prices: list[float], fen: int
) -> None:
    order = add_order(shop, buyer["id"], prices)
    body = {"token": buyer["token"], "order_id": order["id"], "description": "美食订单"}
    reply = shop.post("/api/wechat_jsapi_payment", json_body=body)

    transaction = shop.sims.pay.app.transactions[order["name"]]
    assert (transaction.total, transaction.openid) == (fen, buyer["openid"])
    assert transaction.description == "美食订单"
    value = json.loads(reply.content)
    assert value["code"] == 200
    assert value["data"]["prepay_id"] == transaction.prepay_id
    assert list(value["data"])[-1] == "order_id" and value["data"]["order_id"] == order["id"]
    assert read_order(shop, order["id"])["prepay_id"] == transaction.prepay_id
    # The helper's reply is passed on as it was logged, with only the order id added.
    logs = shop.logs("微信支付")
    assert [entry["role"] for entry in logs] == ["前端", "微信"]
    assert json.loads(logs[0]["log"]) == {**body, "token": "***"}  # masked
    logged = json.loads(logs[1]["log"])
    logged["data"]["order_id"] = order["id"]
    assert reply.content == body_of(logged)


def test_refused_payment_start_is_passed_through_unchanged(
    shop: Any, buyer: dict[str, Any]
) -> None:
    order = add_order(shop, buyer["id"], [1.0])
    shop.sims.pay.app.appids = {"wx-another-app"}
    body = {"token": buyer["token"], "order_id": order["id"]}
    reply = shop.post("/api/wechat_jsapi_payment", json_body=body)
    value = json.loads(reply.content)
    assert value["code"] != 200
    assert "order_id" not in json.dumps(value)
    assert reply.content == body_of(json.loads(shop.logs("微信支付")[-1]["log"]))
    assert read_order(shop, order["id"])["prepay_id"] is False


NOT_AN_ORDER = body_of({"code": 400, "message": "订单不存在"})
PAYMENT_REFUSALS = {
    # name: (whose token, order values, the order id sent)
    "another user's order": ("other", {}, None),
    "an unknown token": ("unknown", {}, None),
    "an order that does not exist": ("buyer", {}, 999_999),
    "an order id that is not a number": ("buyer", {}, "1 OR 1=1"),
    "a paid order": ("buyer", {"is_paid": True}, None),
    "an order past draft": ("buyer", {"state": "paid", "is_paid": True}, None),
    "a cancelled order": ("buyer", {"state": "cancel"}, None),
}


@pytest.mark.parametrize(
    ("who", "vals", "order_id"), PAYMENT_REFUSALS.values(), ids=PAYMENT_REFUSALS
)
def test_payment_is_started_only_for_the_callers_own_unpaid_draft(
    shop: Any, buyer: dict[str, Any], who: str, vals: dict[str, Any], order_id: Any
) -> None:
    with shop.env() as env:
        env["tuk.user"].create({"name": "other", "openid": "o-other", "token": "tok-other"})
    order = add_order(shop, buyer["id"], [1.0], **vals)
    token = {"buyer": buyer["token"], "other": "tok-other", "unknown": "tok-unknown"}[who]
    body = {"token": token, "order_id": order["id"] if order_id is None else order_id}
    reply = shop.post("/api/wechat_jsapi_payment", json_body=body)
    assert reply.content == NOT_AN_ORDER
    assert shop.sims.pay.app.received == []
    assert read_order(shop, order["id"])["prepay_id"] is False
    # The owner can still pay an order someone else tried to pay.
    if who != "buyer":
        own = {"token": buyer["token"], "order_id": order["id"]}
        assert shop.call("/api/wechat_jsapi_payment", json_body=own)["code"] == 200


def test_a_second_start_resumes_the_payment_within_the_prepay_life(
    shop: Any, buyer: dict[str, Any], clock: Any
) -> None:
    clock.set(NOW)
    order = add_order(shop, buyer["id"], [1.0])
    body = {"token": buyer["token"], "order_id": order["id"]}
    first = shop.call("/api/wechat_jsapi_payment", json_body=body)
    clock.set(NOW + timedelta(hours=1, minutes=59))
    again = shop.call("/api/wechat_jsapi_payment", json_body=body)

    # One order at WeChat Pay; the front end gets the same prepay_id freshly signed.
    assert len(shop.sims.pay.app.requests_to(JSAPI_PATH)) == 1
    assert again["code"] == 200 and again["data"]["order_id"] == order["id"]
    assert again["data"]["prepay_id"] == first["data"]["prepay_id"]
    assert again["data"]["package"] == "prepay_id=" + first["data"]["prepay_id"]
    assert again["data"]["nonceStr"] != first["data"]["nonceStr"]
    assert read_order(shop, order["id"])["prepay_id"] == first["data"]["prepay_id"]

    # Past its two hours the payment is started anew.
    clock.set(NOW + timedelta(hours=2, minutes=1))
    assert shop.call("/api/wechat_jsapi_payment", json_body=body)["code"] == 200
    assert len(shop.sims.pay.app.requests_to(JSAPI_PATH)) == 2


# -- the whole payment, and the move to "paid" ---------------------------------------------


def test_payment_started_notified_and_submitted(
    shop: Any, buyer: dict[str, Any], clock: Any
) -> None:
    clock.set(NOW)
    order = add_order(shop, buyer["id"], [0.5, 0.0])
    start = shop.call(
        "/api/wechat_jsapi_payment", json_body={"token": buyer["token"], "order_id": order["id"]}
    )
    assert start["code"] == 200

    delivery = shop.sims.pay.app.simulate_payment(order["name"])
    assert delivery.acknowledged
    assert json.loads(delivery.reply) == {"code": "SUCCESS", "message": "成功"}
    paid = read_order(shop, order["id"])
    transaction_id = shop.sims.pay.app.transactions[order["name"]].transaction_id
    assert (paid["is_paid"], paid["transaction_id"], paid["pay_time"]) == (
        True,
        transaction_id,
        NOW,
    )
    assert paid["state"] == "draft"

    reply = shop.call("/api/post_change_sale_order_state", data={"order_id": str(order["id"])})
    submitted = read_order(shop, order["id"])
    assert reply == {"code": 200, "state": submitted["state"], "message": "success"}
    assert submitted["state"] == "paid"
    assert submitted["line_states"] == ["wait", "wait"]
    assert len(shop.sims.ordering.app.requests_to(AUTO_ORDER_PATH)) == 2


@pytest.mark.parametrize("state", ["paid", "pick", "done", "fail", "cancel"])
def test_state_change_leaves_orders_past_draft_alone(
    shop: Any, buyer: dict[str, Any], state: str
) -> None:
    order = add_order(shop, buyer["id"], [1.0], state=state, is_paid=True)
    reply = shop.post("/api/post_change_sale_order_state", data={"order_id": str(order["id"])})
    assert reply.content == b"{}"
    assert read_order(shop, order["id"])["state"] == state
    assert shop.logs() == []
    assert shop.sims.ordering.app.received == [] and shop.sims.pay.app.received == []


def test_state_change_of_an_unknown_order_answers_empty(shop: Any) -> None:
    reply = shop.post("/api/post_change_sale_order_state", data={"order_id": "4711"})
    assert reply.content == b"{}"


@pytest.mark.parametrize("payment", ["never-started", "not-paid", "closed"])
def test_unpaid_draft_order_is_not_submitted(
    shop: Any, buyer: dict[str, Any], payment: str
) -> None:
    order = add_order(shop, buyer["id"], [1.0])
    if payment != "never-started":
        shop.call(
            "/api/wechat_jsapi_payment",
            json_body={"token": buyer["token"], "order_id": order["id"]},
        )
    if payment == "closed":
        shop.sims.pay.app.transactions[order["name"]].trade_state = "CLOSED"

    reply = shop.post("/api/post_change_sale_order_state", data={"order_id": str(order["id"])})
    assert reply.content == body_of({"code": 400, "message": "订单未支付"})
    after = read_order(shop, order["id"])
    assert (after["state"], after["is_paid"], after["transaction_id"]) == ("draft", False, False)
    assert shop.sims.ordering.app.received == []


def test_payment_whose_notification_was_lost_is_confirmed_with_wechat_pay(
    shop: Any, buyer: dict[str, Any], clock: Any
) -> None:
    clock.set(NOW)
    order = add_order(shop, buyer["id"], [3.0])
    shop.call(
        "/api/wechat_jsapi_payment", json_body={"token": buyer["token"], "order_id": order["id"]}
    )
    # The user paid, but the notification does not authenticate and is dropped.
    shop.sims.pay.app.simulate_payment(order["name"], corrupt_tag=True)
    assert read_order(shop, order["id"])["is_paid"] is False

    reply = shop.call("/api/post_change_sale_order_state", data={"order_id": str(order["id"])})
    after = read_order(shop, order["id"])
    transaction_id = shop.sims.pay.app.transactions[order["name"]].transaction_id
    assert reply == {"code": 200, "state": after["state"], "message": "success"}
    assert (after["state"], after["is_paid"], after["pay_time"]) == ("paid", True, NOW)
    assert after["transaction_id"] == transaction_id
    assert len(shop.sims.ordering.app.requests_to(AUTO_ORDER_PATH)) == 1

    # WeChat Pay sends the notification again: the payment id and the pay time stay.
    clock.set(NOW + timedelta(minutes=5))
    assert shop.sims.pay.app.simulate_payment(order["name"]).acknowledged
    after = read_order(shop, order["id"])
    assert (after["is_paid"], after["transaction_id"], after["pay_time"]) == (
        True,
        transaction_id,
        NOW,
    )


def test_repeated_state_change_submits_the_order_once(shop: Any, buyer: dict[str, Any]) -> None:
    order = add_order(shop, buyer["id"], [1.0], is_paid=True, transaction_id="4200000001")
    # Hold the first submission at the ordering service while the second request arrives.
    shop.sims.ordering.app.set_delay(1.0, AUTO_ORDER_PATH)
    form = {"order_id": str(order["id"])}
    with ThreadPoolExecutor(2) as pool:
        calls = [pool.submit(shop.post, "/api/post_change_sale_order_state", form) for _ in "12"]
        replies = [call.result() for call in calls]

    submitted = body_of({"code": 200, "state": "paid", "message": "success"})
    assert sorted(reply.content for reply in replies) == sorted([submitted, b"{}"])
    assert len(shop.sims.ordering.app.requests_to(AUTO_ORDER_PATH)) == 1


DETAIL_PATH = "/Core.asmx/TUK_Auto_UpdateOrderDetail"


def paid_order(shop: Any, buyer: dict[str, Any], prices: list[float]) -> dict[str, Any]:
    """An order of ``buyer`` paid at the WeChat Pay simulator, its payment notified."""
    order = add_order(shop, buyer["id"], prices)
    body = {"token": buyer["token"], "order_id": order["id"]}
    assert shop.call("/api/wechat_jsapi_payment", json_body=body)["code"] == 200
    assert shop.sims.pay.app.simulate_payment(order["name"]).acknowledged
    return order


def refunds_of(shop: Any, order: dict[str, Any]) -> list[tuple[int, str]]:
    with shop.env() as env:
        refunds = env["sale.refund.order"].search([("sale_order_id", "=", order["id"])], order="id")
        return [(r.amount_fen, r.state) for r in refunds]


@pytest.mark.parametrize("fault", ["submission raises", "relay unreachable", "relay refuses"])
def test_units_a_submission_could_not_place_are_refunded_once(
    shop: Any, buyer: dict[str, Any], monkeypatch: pytest.MonkeyPatch, fault: str
) -> None:
    order = paid_order(shop, buyer, [1.5, 2.0])
    if fault == "submission raises":
        # A misconfigured ordering account makes the submission itself raise.
        settings = shop.settings.replace(ordering_user_id="未配置")
    elif fault == "relay unreachable":
        settings = shop.settings.replace(relay_url="http://127.0.0.1:9")
    else:
        settings = shop.settings
        shop.sims.relay.app.detail_refusal = (1, "门店已打烊")
    monkeypatch.setattr(shop.app, "settings", settings)
    form = {"order_id": str(order["id"])}
    reply = shop.call("/api/post_change_sale_order_state", data=form)
    assert reply == {"code": 200, "state": "paid", "message": "success"}
    assert read_order(shop, order["id"])["line_states"] == ["fail", "fail"]
    assert refunds_of(shop, order) == [(150, "draft"), (200, "draft")]
    assert sorted(r.refund for r in shop.sims.pay.app.refunds.values()) == [150, 200]
    assert len(shop.logs("自动下单失败")) == 2
    # The pay result ends the order "fail" and refunds nothing more.
    result = shop.call("/api/post_pay_result", data={**form, "token": buyer["token"]})
    assert result["data"]["state"] == "fail"
    assert len(shop.sims.pay.app.refunds) == 2


@pytest.mark.parametrize("fault", ["no answer in time", "connection dropped"])
def test_a_unit_the_relay_may_have_taken_waits_for_its_result(
    shop: Any, buyer: dict[str, Any], monkeypatch: pytest.MonkeyPatch, fault: str
) -> None:
    order = paid_order(shop, buyer, [3.0])
    monkeypatch.setattr(shop.app, "settings", shop.settings.replace(http_timeout=0.5))
    relay = shop.sims.relay.app
    if fault == "no answer in time":
        relay.set_delay(1.5, DETAIL_PATH)  # the relay takes the detail after we gave up
    else:
        relay.drop_connections(DETAIL_PATH, times=1)
    form = {"order_id": str(order["id"])}
    shop.call("/api/post_change_sale_order_state", data=form)

    with shop.env() as env:
        [line] = env["sale.order"].browse(order["id"]).line_ids
        job = line.uuid
        assert (line.detail_state, bool(job)) == ("wait", True)
    assert refunds_of(shop, order) == [] and shop.sims.pay.app.refunds == {}
    if fault == "connection dropped":
        return  # the relay's result decides; it has none yet
    deadline = time.monotonic() + 5
    while job not in relay.jobs and time.monotonic() < deadline:
        time.sleep(0.05)
    relay.set_delay(0, DETAIL_PATH)
    relay.set_outcome(job, relay_ordered("A2001", "13911112222"))
    result = shop.call("/api/post_pay_result", data={**form, "token": buyer["token"]})
    assert result["data"]["state"] == "done"
    assert result["data"]["data"][0]["pick_code"] == "A2001"
    assert refunds_of(shop, order) == []
