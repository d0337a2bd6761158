"""The add-on's outside-service helpers against the simulators, inside a request's transaction."""

from __future__ import annotations

import contextlib
import time
from collections.abc import Iterator

import pytest
import werkzeug

from vantorel_host import demo_data as demo
from vantorel_host.addon.helpers import (
    create_tuk_order,
    get_error_message,
    order_fail_push,
    tuk_login,
    wx_api_payment,
    wx_api_query,
    wx_api_refund,
)
from vantorel_host.addon.helpers.payments import yuan_to_fen
from vantorel_host.config import Settings
from vantorel_host.web import http
from vantorel_host.web.orm import Environment


@pytest.fixture
def request_env(shop) -> Iterator:
    """A function giving an environment bound as the current request's, committed at exit;
    it carries the shop's settings unless given others."""

    @contextlib.contextmanager
    def bound(settings: Settings | None = None) -> Iterator[Environment]:
        with shop.db.cursor() as cr:
            env = Environment(cr, shop.registry, settings or shop.settings)
            with http.bound_request(http.Request(werkzeug.Request.from_values(), env)):
                yield env

    with bound() as env:
        env["api.config"].create(
            {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
        )
        env["account.config"].create(
            [{"ticket": t, "deviceid": d, "effective": True} for t, d in demo.ORDERING_ACCOUNTS]
        )
    return bound


def make_order(env: Environment, prices: list[float], coupon_first: bool = False):
    user = env["tuk.user"].create({"name": "u", "openid": "o-1", "token": "t-1"})
    product = env["tuk.product"].create({"name": "汉堡", "link_id": "1001", "unit_price": 9.9})
    coupon = env["tuk.coupon"].create(
        {"code": "C1", "state": "done", "tuk_user_id": user.id, "product_id": product.id}
    )
    order = env["sale.order"].create(
        {"tuk_user_id": user.id, "store_name": "S", "store_code": "QG1298", "type": "1"}
    )
    for index, price in enumerate(prices):
        vals = {"sale_order_id": order.id, "product_id": product.id, "unit_price": price}
        if coupon_first and index == 0:
            vals["coupon_ids"] = [(6, 0, [coupon.id])]
        env["sale.order.line"].create(vals)
    return order


def pay(shop, env: Environment, order) -> None:
    """Start the payment and let the user pay; the shop receives and decrypts the notice."""
    started = wx_api_payment(
        description="d", amount=order.amount * 100, openid="o-1", order=order.name
    )
    assert started["code"] == 200, started
    assert set(started["data"]) >= {
        "prepay_id",
        "appId",
        "timeStamp",
        "nonceStr",
        "package",
        "paySign",
    }
    assert started["data"]["package"] == "prepay_id=" + started["data"]["prepay_id"]
    assert started["data"]["signType"] == "RSA"


def test_payment_notification_and_query(shop, request_env):
    with request_env() as env:
        order = make_order(env, [12.5, 0.5])
        name = order.name
        pay(shop, env, order)
        assert shop.sims.pay.app.transactions[name].total == 1300
        assert wx_api_query(name) == {
            "trade_state": "NOTPAY",
            "transaction_id": False,
            "amount": {"total": 1300, "currency": "CNY"},
            "appid": demo.WECHAT_APP_ID,
            "mchid": shop.settings.wechat_pay_mchid,
        }
    delivery = shop.sims.pay.app.simulate_payment(name)
    assert delivery.acknowledged
    with request_env() as env:
        order = env["sale.order"].search([("name", "=", name)])
        assert order.is_paid
        paid = wx_api_query(name)
        assert (paid["trade_state"], paid["transaction_id"], paid["amount"]["total"]) == (
            "SUCCESS", order.transaction_id, 1300
        )
        assert wx_api_query("SO-unknown") is None


@pytest.mark.parametrize(
    ("amount", "expected_fen"),
    [(False, 1300), ("12.5", 1250), ("0.01", 1), ("13.01", None), ("abc", None), ("-1", None)],
)
def test_refund_amounts(shop, request_env, amount, expected_fen):
    with request_env() as env:
        order = make_order(env, [12.5, 0.5])
        name = order.name
        pay(shop, env, order)
    shop.sims.pay.app.simulate_payment(name)
    with request_env() as env:
        order = env["sale.order"].search([("name", "=", name)])
        result = wx_api_refund(
            out_refund_no="RF1",
            amount=amount,
            transaction_id=order.transaction_id,
            out_trade_no=name,
        )
    refunds = shop.sims.pay.app.refunds
    if expected_fen is None:
        assert result["code"] == 400 and result["message"]
        assert not refunds
    else:
        assert result["code"] == 200
        assert refunds["RF1"].refund == expected_fen


def test_create_tuk_order_and_relay_outcomes(shop, request_env):
    with request_env() as env:
        order = make_order(env, [9.9, 0.0], coupon_first=True)
        create_tuk_order(order)
        lines = order.line_ids
        assert lines.mapped("detail_state") == ["wait", "wait"]
        assert all(lines.mapped("uuid"))
    jobs = shop.sims.ordering.app.jobs
    assert len(jobs) == 2
    assert set(shop.sims.relay.app.jobs) == set(lines.mapped("uuid"))


def test_unsubmittable_units_are_taken_over_once(shop, request_env):
    shop.sims.relay.app.detail_refusal = (1, "store closed")
    with request_env() as env:
        order = make_order(env, [0.0, 9.9], coupon_first=True)
        order.write({"is_paid": True, "transaction_id": "4200000000001"})
        create_tuk_order(order)
        coupon_line, paid_line = order.line_ids
        assert order.line_ids.mapped("detail_state") == ["fail", "fail"]
        assert coupon_line.coupon_ids.state == "exchange"
        assert get_error_message(coupon_line) == "下单失败，兑换券已退回"
        refunds = env["sale.refund.order"].search([])
        assert len(refunds) == 1 and refunds.amount == 9.9
        # WeChat Pay knows no such payment and refuses: the record says nothing went back.
        assert refunds.amount_fen == 990 and refunds.state == "fail"
        assert not shop.sims.pay.app.refunds
        assert get_error_message(paid_line).startswith("下单失败")
        order_fail_push(rec=paid_line, sale_order_id=order)  # a second hand-over does nothing
        assert len(env["sale.refund.order"].search([])) == 1


def test_tuk_login_replaces_an_expired_token(shop, request_env):
    shop.sims.ordering.app.expire_tokens()
    with request_env() as env:
        payload = {"token": "expired", "cityname": "苏州"}
        fresh = tuk_login(payload)
        assert list(fresh) == ["token", "cityname"]
        assert fresh["token"] != "expired"
        assert env["ir.config_parameter"].get_param("token") == fresh["token"]


def test_a_slow_service_fails_within_the_time_out(shop, request_env):
    shop.sims.pay.app.set_delay(5.0)
    with request_env(shop.settings.replace(http_timeout=0.5)) as env:
        order = make_order(env, [1.0])
        started = time.monotonic()
        result = wx_api_payment(description="d", amount=100.0, openid="o-1", order=order.name)
        elapsed = time.monotonic() - started
    assert result["code"] == 400
    assert elapsed < 5.0


@pytest.mark.parametrize("amount", [float("inf"), float("-inf"), float("nan")])
def test_an_amount_that_is_not_finite_never_reaches_wechat_pay(shop, request_env, amount):
    with request_env() as env:
        order = make_order(env, [1.0])
        result = wx_api_payment(description="d", amount=amount, openid="o-1", order=order.name)
    assert result["code"] == 400
    assert "not a finite amount" in result["message"]
    assert shop.sims.pay.app.received == []


@pytest.mark.parametrize("amount", ["Infinity", "-Infinity", "NaN", "sNaN", "inf"])
def test_a_refund_amount_that_is_not_finite_is_refused(amount):
    with pytest.raises(ValueError, match="not a finite amount"):
        yuan_to_fen(amount)


@pytest.mark.parametrize(
    "amount",
    # exponents that would make million-digit integers (seconds of CPU under the GIL) or
    # overflow the decimal context
    ["1e999000", "1E+1000000", "9e999999", "1" * 5000, "1e-999999", "0.001e-999999999"],
)
def test_a_refund_amount_far_outside_any_order_is_refused_at_once(amount):
    with pytest.raises(ValueError):
        yuan_to_fen(amount)
