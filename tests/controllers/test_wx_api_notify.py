"""WxApiController's WeChat Pay notifications of payments and refunds, under the APIv3 key."""

from __future__ import annotations

import json
import time
from datetime import datetime
from typing import Any

import pytest

from vantorel_host import demo_data as demo
from vantorel_simulators.keys import generate_wechat_pay_keys
from vantorel_simulators.wechat_pay_crypto import (
    build_notification,
    load_private_key,
    signed_headers,
)

NOW = datetime(2026, 3, 1, 4, 0, 0)
EARLIER = datetime(2026, 2, 28, 9, 30, 0)
PAY_ACK = json.dumps({"code": "SUCCESS", "message": "成功"}).encode()
REFUND_ACK = json.dumps({"code": "SUCCESS"}).encode()


@pytest.fixture
def order(shop: Any, wechat_app: Any) -> dict[str, Any]:
    """An order of one 1-yuan unit: the 100 fen the notifications below report."""
    with shop.env() as env:
        record = env["sale.order"].create({"phone": "13900001111", "store_code": "QG1298"})
        product = env["tuk.product"].create({"name": "米饭", "unit_price": 1.0})
        env["sale.order.line"].create(
            {"sale_order_id": record.id, "product_id": product.id, "unit_price": 1.0}
        )
        return {"id": record.id, "name": record.name}


def read_order(shop: Any, order_id: int) -> tuple[Any, Any, Any]:
    with shop.env() as env:
        record = env["sale.order"].browse(order_id)
        return record.is_paid, record.transaction_id, record.pay_time


def notify(shop: Any, path: str, plaintext: dict[str, Any], **options: Any) -> Any:
    """Post a notification encrypted as WeChat Pay does, under the shop's APIv3 key.

    ``signer`` (a PEM private key) signs it with the ``Wechatpay-*`` headers, as WeChat Pay
    signs with its platform key; ``signed_body`` is then what the signature covers.
    """
    key = options.pop("key", shop.settings.wechat_pay_apiv3_key)
    signer = options.pop("signer", None)
    signed_body = options.pop("signed_body", None)
    body = build_notification(plaintext, key, refund=path.endswith("refund_notify"), **options)
    if signer is None:
        return shop.post(path, json_body=body)
    raw = json.dumps(body, ensure_ascii=False).encode()
    covered = raw if signed_body is None else signed_body
    headers = signed_headers(load_private_key(signer), "PUB_KEY_ID_0114", covered, int(time.time()))
    headers["Content-Type"] = "application/json"
    return shop.post(path, data=raw, headers=headers)


def payment(order: dict[str, Any], trade_state: str = "SUCCESS", **extra: Any) -> dict[str, Any]:
    return {
        "appid": demo.WECHAT_APP_ID,
        "mchid": "1900012345",
        "out_trade_no": order["name"],
        "transaction_id": "4200000000202603011234567890",
        "trade_type": "JSAPI",
        "trade_state": trade_state,
        "trade_state_desc": "支付成功",
        "amount": {"total": 100, "payer_total": 100, "currency": "CNY"},
        **extra,
    }


# -- payment notifications ------------------------------------------------------------------


def test_payment_notification_marks_the_order_paid(
    shop: Any, order: dict[str, Any], clock: Any
) -> None:
    clock.set(NOW)
    reply = notify(shop, "/api/wechat_pay_notify", payment(order))
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (True, "4200000000202603011234567890", NOW)
    [entry] = shop.logs("微信支付回调")
    assert entry["role"] == "微信"
    assert json.loads(entry["log"]) == payment(order)


@pytest.mark.parametrize("trade_state", ["NOTPAY", "CLOSED", "PAYERROR", "USERPAYING", "REFUND"])
def test_payment_notification_of_another_trade_state_changes_nothing(
    shop: Any, order: dict[str, Any], trade_state: str
) -> None:
    reply = notify(shop, "/api/wechat_pay_notify", payment(order, trade_state))
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (False, False, False)
    assert len(shop.logs("微信支付回调")) == 1


def test_repeated_payment_notification_keeps_the_first_payment(
    shop: Any, order: dict[str, Any], clock: Any
) -> None:
    with shop.env() as env:
        env["sale.order"].browse(order["id"]).write(
            {"is_paid": True, "transaction_id": "4200-first", "pay_time": EARLIER}
        )
    clock.set(NOW)
    reply = notify(shop, "/api/wechat_pay_notify", payment(order, transaction_id="4200-second"))
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (True, "4200-first", EARLIER)


@pytest.mark.parametrize(
    "forgery",
    [{"corrupt_tag": True}, {"key": "K" * 32}],
    ids=["bad-tag", "other-key"],
)
def test_payment_notification_that_does_not_authenticate_is_acknowledged_and_ignored(
    shop: Any, order: dict[str, Any], forgery: dict[str, Any]
) -> None:
    reply = notify(shop, "/api/wechat_pay_notify", payment(order), **forgery)
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (False, False, False)
    assert shop.logs() == []


def test_payment_notification_of_an_unknown_order_is_logged_only(
    shop: Any, order: dict[str, Any]
) -> None:
    reply = notify(shop, "/api/wechat_pay_notify", payment({"name": "SO-UNKNOWN"}))
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (False, False, False)
    assert len(shop.logs("微信支付回调")) == 1


SUSPICIOUS = {
    "another amount": {"amount": {"total": 1, "payer_total": 1, "currency": "CNY"}},
    "no amount": {"amount": None},
    "another app": {"appid": "wx0000000000000000"},
    "no app": {"appid": None},
    "another merchant": {"mchid": "1900099999"},
}


@pytest.mark.parametrize("change", SUSPICIOUS.values(), ids=SUSPICIOUS)
def test_a_payment_that_does_not_match_the_order_is_logged_as_suspicious(
    shop: Any, order: dict[str, Any], change: dict[str, Any]
) -> None:
    plaintext = {**payment(order), **change}
    reply = notify(shop, "/api/wechat_pay_notify", plaintext)
    assert reply.content == PAY_ACK
    assert read_order(shop, order["id"]) == (False, False, False)
    [entry] = shop.logs("可疑支付回调")
    assert json.loads(entry["log"])["out_trade_no"] == order["name"]


@pytest.fixture(scope="module")
def stranger_key() -> str:
    return generate_wechat_pay_keys().platform_private_key


@pytest.mark.parametrize("signature", ["WeChat Pay's", "another key's", "of another body"])
def test_a_signed_payment_notification_counts_only_with_wechat_pays_signature(
    shop: Any, order: dict[str, Any], wechat_pay_keys: Any, stranger_key: str, signature: str
) -> None:
    signer = stranger_key if signature == "another key's" else wechat_pay_keys.platform_private_key
    signed_body = b'{"id": "another"}' if signature == "of another body" else None
    reply = notify(
        shop, "/api/wechat_pay_notify", payment(order), signer=signer, signed_body=signed_body
    )
    assert reply.content == PAY_ACK
    paid = signature == "WeChat Pay's"
    assert read_order(shop, order["id"])[0] is paid
    assert len(shop.logs("微信支付回调")) == int(paid)


# -- refund notifications -------------------------------------------------------------------


@pytest.fixture
def refund_order(shop: Any, order: dict[str, Any]) -> dict[str, Any]:
    with shop.env() as env:
        record = env["sale.refund.order"].create({"sale_order_id": order["id"]})
        return {"id": record.id, "name": record.name, "order": order}


def refund_state(shop: Any, refund_id: int) -> str:
    with shop.env() as env:
        return env["sale.refund.order"].browse(refund_id).state


def refund_status(shop: Any, refund_id: int) -> tuple[Any, Any]:
    with shop.env() as env:
        record = env["sale.refund.order"].browse(refund_id)
        return record.wechat_refund_id, record.wechat_status


def refund(refund_order: dict[str, Any], refund_status: str = "SUCCESS") -> dict[str, Any]:
    return {
        "mchid": "1900012345",
        "out_trade_no": refund_order["order"]["name"],
        "transaction_id": "4200000000202603011234567890",
        "out_refund_no": refund_order["name"],
        "refund_id": "50000000382019052709732678859",
        "refund_status": refund_status,
        "success_time": "2026-03-01T12:00:00+08:00",
        "user_received_account": "支付用户零钱",
        "amount": {"total": 100, "refund": 100, "payer_total": 100, "payer_refund": 100},
    }


@pytest.mark.parametrize(
    ("status", "state"), [("SUCCESS", "done"), ("CLOSED", "fail"), ("ABNORMAL", "draft")]
)
def test_refund_notification_closes_the_refund_only_when_it_succeeded(
    shop: Any, refund_order: dict[str, Any], status: str, state: str
) -> None:
    plaintext = refund(refund_order, status)
    reply = notify(shop, "/api/wechat_refund_notify", plaintext)
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.content == REFUND_ACK
    # A closed refund sent no money back: it no longer counts against what may be refunded.
    assert refund_state(shop, refund_order["id"]) == state
    assert refund_status(shop, refund_order["id"]) == (plaintext["refund_id"], status)
    [entry] = shop.logs("微信退款回调")
    assert entry["role"] == "微信" and json.loads(entry["log"]) == plaintext


def test_refund_notification_that_does_not_authenticate_answers_empty(
    shop: Any, refund_order: dict[str, Any]
) -> None:
    reply = notify(shop, "/api/wechat_refund_notify", refund(refund_order), corrupt_tag=True)
    assert reply.content == b"{}"
    assert refund_state(shop, refund_order["id"]) == "draft"
    assert shop.logs() == []


def test_refund_notification_of_an_unknown_refund_is_logged_only(
    shop: Any, refund_order: dict[str, Any]
) -> None:
    plaintext = {**refund(refund_order), "out_refund_no": "RF-UNKNOWN"}
    reply = notify(shop, "/api/wechat_refund_notify", plaintext)
    assert reply.content == REFUND_ACK
    assert refund_state(shop, refund_order["id"]) == "draft"
    assert len(shop.logs("微信退款回调")) == 1


def test_a_refund_notification_with_a_forged_signature_changes_nothing(
    shop: Any, refund_order: dict[str, Any], stranger_key: str
) -> None:
    reply = notify(shop, "/api/wechat_refund_notify", refund(refund_order), signer=stranger_key)
    assert reply.content == b"{}"
    assert refund_state(shop, refund_order["id"]) == "draft"
    assert shop.logs() == []
