"""The WeChat Pay simulator and the client built on the wechatpayv3 SDK, over loopback."""

from __future__ import annotations

import base64
import json
import time

import pytest
import requests
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import (
    InvalidNotification,
    NotConfigured,
    ServiceRefused,
    UnverifiedReply,
    WechatPayClient,
)
from vantorel_host.config import Settings
from vantorel_simulators.keys import WechatPayKeys, generate_wechat_pay_keys
from vantorel_simulators.suite import SimulatorSuite
from vantorel_simulators.wechat_pay_crypto import (
    build_notification,
    decrypt_resource,
    load_public_key,
)

from .conftest import Receiver


def start_order(pay: WechatPayClient, out_trade_no: str = "SO2024050001", amount: int = 2150
                ) -> str:
    return pay.start_jsapi_order(
        description="香辣鸡腿堡套餐", amount=amount, openid="openid-1", out_trade_no=out_trade_no
    )


def test_payment_started_paid_notified_and_decrypted(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver, wechat_pay_keys: WechatPayKeys
) -> None:
    prepay_id = start_order(pay)
    order = sims.pay.app.transactions["SO2024050001"]
    assert (order.prepay_id, order.total, order.openid) == (prepay_id, 2150, "openid-1")
    assert order.notify_url == receiver.url + "/api/wechat_pay_notify"
    assert pay.trade_state("SO2024050001") == "NOTPAY"

    delivery = sims.pay.app.simulate_payment("SO2024050001")
    assert delivery.acknowledged
    [notice] = receiver.app.notices
    assert notice.path == "/api/wechat_pay_notify"
    body = json.loads(notice.body)
    assert body["resource_type"] == "encrypt-resource"
    assert body["event_type"] == "TRANSACTION.SUCCESS"
    resource = body["resource"]
    assert resource["algorithm"] == "AEAD_AES_256_GCM"
    assert resource["associated_data"] == resource["original_type"] == "transaction"
    assert len(resource["nonce"]) == 12

    # The controllers decrypt the resource alone; the SDK path also checks the signature.
    for transaction in (
        pay.decrypt_resource(resource),
        pay.verify_notification(notice.headers, notice.body)["resource"],
    ):
        assert transaction["out_trade_no"] == "SO2024050001"
        assert transaction["trade_state"] == "SUCCESS"
        assert transaction["amount"]["total"] == 2150
        assert transaction["payer"]["openid"] == "openid-1"
        assert transaction["transaction_id"].startswith("4200")
    assert pay.trade_state("SO2024050001") == "SUCCESS"
    assert pay.query("SO2024050001")["transaction_id"] == transaction["transaction_id"]


def test_payment_parameters_are_signed_by_the_merchant(
    pay: WechatPayClient, wechat_pay_keys: WechatPayKeys
) -> None:
    params = pay.payment_parameters("wx201410272009395522657a690389285100")
    assert params["appId"] == demo.WECHAT_APP_ID
    assert params["package"] == "prepay_id=wx201410272009395522657a690389285100"
    assert params["signType"] == "RSA"
    assert params["timeStamp"].isdigit()
    message = "\n".join(
        [params["appId"], params["timeStamp"], params["nonceStr"], params["package"]]
    ) + "\n"
    merchant_key = load_public_key(wechat_pay_keys.merchant_public_key)
    merchant_key.verify(
        base64.b64decode(params["paySign"]), message.encode(), padding.PKCS1v15(), hashes.SHA256()
    )
    with pytest.raises(InvalidSignature):
        merchant_key.verify(base64.b64decode(params["paySign"]), b"tampered",
                            padding.PKCS1v15(), hashes.SHA256())


def test_the_same_order_again_gives_the_same_prepay_id_until_paid(
    sims: SimulatorSuite, pay: WechatPayClient
) -> None:
    first = start_order(pay)
    assert start_order(pay) == first
    with pytest.raises(ServiceRefused) as changed:
        start_order(pay, amount=999)
    assert changed.value.code == "OUT_TRADE_NO_USED"
    sims.pay.app.simulate_payment("SO2024050001")
    with pytest.raises(ServiceRefused) as paid:
        start_order(pay)
    assert paid.value.code == "ORDERPAID"


def test_refund_and_its_notification(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    start_order(pay)
    sims.pay.app.simulate_payment("SO2024050001")
    reply = pay.refund(out_refund_no="RF2024050001", refund=1000, total=2150,
                       out_trade_no="SO2024050001")
    assert reply["status"] == "PROCESSING"
    assert reply["amount"]["refund"] == 1000

    deliveries = sims.pay.app.wait_for_deliveries(2)
    assert deliveries[-1].acknowledged
    notice = receiver.app.notices[-1]
    assert notice.path == "/api/wechat_refund_notify"
    body = json.loads(notice.body)
    assert body["event_type"] == "REFUND.SUCCESS"
    assert body["resource"]["associated_data"] == "refund"
    refund = pay.verify_notification(notice.headers, notice.body)["resource"]
    assert refund["out_refund_no"] == "RF2024050001"
    assert refund["refund_status"] == "SUCCESS"
    assert refund["amount"] == {"total": 2150, "refund": 1000, "payer_total": 2150,
                                "payer_refund": 1000}
    assert pay.trade_state("SO2024050001") == "REFUND"


@pytest.mark.parametrize(
    ("refund", "total", "paid", "code"),
    [
        (3000, 2150, True, "INVALID_REQUEST"),  # more than was paid
        (1000, 3000, True, "INVALID_REQUEST"),  # a total that is not the order's
        (1000, 2150, False, "INVALID_REQUEST"),  # nothing paid yet
    ],
)
def test_refunds_that_wechat_pay_refuses(
    sims: SimulatorSuite, pay: WechatPayClient, refund: int, total: int, paid: bool, code: str
) -> None:
    start_order(pay)
    if paid:
        sims.pay.app.simulate_payment("SO2024050001")
    with pytest.raises(ServiceRefused) as refused:
        pay.refund(out_refund_no="RF1", refund=refund, total=total, out_trade_no="SO2024050001")
    assert (refused.value.status, refused.value.code) == (400, code)
    assert sims.pay.app.refunds == {}


def test_refund_notification_by_knob(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    sims.pay.app.auto_refund_notify = False
    start_order(pay)
    sims.pay.app.simulate_payment("SO2024050001")
    pay.refund(out_refund_no="RF1", refund=2150, total=2150, out_trade_no="SO2024050001")
    assert len(receiver.app.notices) == 1  # the payment's only
    delivery = sims.pay.app.send_refund_notification("RF1", "ABNORMAL")
    assert delivery.acknowledged
    assert pay.decrypt_resource(delivery.body["resource"])["refund_status"] == "ABNORMAL"


def test_query_of_an_unknown_order(pay: WechatPayClient) -> None:
    with pytest.raises(ServiceRefused) as refused:
        pay.trade_state("SO-none-0001")
    assert (refused.value.status, refused.value.code) == (404, "ORDER_NOT_EXIST")


def test_requests_signed_with_another_key_are_refused(
    sims: SimulatorSuite, pay_settings: Settings
) -> None:
    stranger = generate_wechat_pay_keys()
    client = WechatPayClient.from_settings(
        pay_settings.replace(wechat_pay_private_key=stranger.merchant_private_key),
        demo.WECHAT_APP_ID,
    )
    with pytest.raises(ServiceRefused) as refused:
        start_order(client)
    assert (refused.value.status, refused.value.code) == (401, "SIGN_ERROR")
    assert sims.pay.app.transactions == {}


def test_replies_not_signed_by_wechat_pay_are_rejected(
    sims: SimulatorSuite, pay_settings: Settings
) -> None:
    stranger = generate_wechat_pay_keys()
    client = WechatPayClient.from_settings(
        pay_settings.replace(wechat_pay_public_key=stranger.platform_public_key),
        demo.WECHAT_APP_ID,
    )
    with pytest.raises(UnverifiedReply):
        start_order(client)


def test_amounts_must_be_whole_fen(sims: SimulatorSuite, pay: WechatPayClient) -> None:
    with pytest.raises(ValueError):
        pay.start_jsapi_order(description="d", amount=50.0, openid="o", out_trade_no="SO000001")
    # The service refuses a fractional amount sent by any client.
    code, text = pay._sdk.pay(description="d", out_trade_no="SO000001",
                              amount={"total": 50.5}, payer={"openid": "o"})
    assert code == 400 and json.loads(text)["code"] == "PARAM_ERROR"
    assert sims.pay.app.transactions == {}


@pytest.mark.parametrize("corrupt", [False, True])
def test_notification_helper_and_a_bad_tag(
    pay: WechatPayClient, wechat_pay_keys: WechatPayKeys, corrupt: bool
) -> None:
    plaintext = {"out_trade_no": "SO1", "trade_state": "SUCCESS", "transaction_id": "4200"}
    body = build_notification(plaintext, wechat_pay_keys.apiv3_key, corrupt_tag=corrupt)
    if corrupt:
        with pytest.raises(InvalidNotification):
            pay.decrypt_resource(body["resource"])
    else:
        assert pay.decrypt_resource(body["resource"]) == plaintext
        assert json.loads(decrypt_resource(body["resource"], wechat_pay_keys.apiv3_key)) == (
            plaintext
        )


def test_a_notification_with_a_forged_signature_is_rejected(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    start_order(pay)
    sims.pay.app.simulate_payment("SO2024050001")
    notice = receiver.app.notices[-1]
    tampered = notice.body.replace(b'"summary": "', b'"summary": "x')
    with pytest.raises(InvalidNotification):
        pay.verify_notification(notice.headers, tampered)


@pytest.mark.parametrize(
    "change",
    [
        {"wechat_pay_public_key": ""},
        {"wechat_pay_private_key": "-----BEGIN PRIVATE KEY-----\nnot a key\n"},
        {"wechat_pay_apiv3_key": "short"},
    ],
)
def test_a_client_without_usable_settings_calls_nothing(
    sims: SimulatorSuite, pay_settings: Settings, change: dict[str, str]
) -> None:
    with pytest.raises(NotConfigured):
        WechatPayClient.from_settings(pay_settings.replace(**change), demo.WECHAT_APP_ID)
    assert sims.pay.app.received == []


def test_orders_paid_by_themselves_or_by_hand(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    sims.pay.app.auto_pay_after = 0.05
    start_order(pay, "SO-auto-01")
    assert sims.pay.app.wait_for_deliveries(1)[0].plaintext["out_trade_no"] == "SO-auto-01"
    assert pay.trade_state("SO-auto-01") == "SUCCESS"

    sims.pay.app.auto_pay_after = None
    start_order(pay, "SO-hand-01")
    reply = requests.post(sims.pay.url + "/_simulator/pay/SO-hand-01", timeout=5)
    assert reply.json()["status"] == 200
    assert pay.trade_state("SO-hand-01") == "SUCCESS"
    assert [json.loads(n.body)["event_type"] for n in receiver.app.notices] == [
        "TRANSACTION.SUCCESS"] * 2


def test_close_an_unpaid_order_a_paid_one_or_an_unknown_one(
    sims: SimulatorSuite, pay: WechatPayClient
) -> None:
    start_order(pay, "SO-unpaid-1")
    start_order(pay, "SO-paid-1")
    sims.pay.app.simulate_payment("SO-paid-1")

    pay.close("SO-unpaid-1")
    assert (pay.trade_state("SO-unpaid-1"), sims.pay.app.closed) == ("CLOSED", ["SO-unpaid-1"])
    with pytest.raises(ValueError, match="closed"):
        sims.pay.app.simulate_payment("SO-unpaid-1")
    for out_trade_no, status, code in [("SO-paid-1", 400, "ORDERPAID"),
                                       ("SO-none-0001", 404, "ORDER_NOT_EXIST")]:
        with pytest.raises(ServiceRefused) as refused:
            pay.close(out_trade_no)
        assert (refused.value.status, refused.value.code) == (status, code)
    assert pay.trade_state("SO-paid-1") == "SUCCESS"


def test_refund_query_and_the_refund_knobs(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    start_order(pay)
    sims.pay.app.simulate_payment("SO2024050001")
    sims.pay.app.fail_refund_calls = 1
    with pytest.raises(ServiceRefused) as refused:
        pay.refund(out_refund_no="RF1", refund=1000, total=2150, out_trade_no="SO2024050001")
    assert (refused.value.status, refused.value.code) == (500, "SYSTEM_ERROR")
    with pytest.raises(ServiceRefused) as unknown:
        pay.query_refund("RF1")  # the failed call refunded nothing
    assert (unknown.value.status, unknown.value.code) == (404, "RESOURCE_NOT_EXISTS")

    sims.pay.app.lose_notifications = 1
    sims.pay.app.refund_outcome = "ABNORMAL"
    assert pay.refund(out_refund_no="RF1", refund=1000, total=2150,
                      out_trade_no="SO2024050001")["status"] == "PROCESSING"
    deadline = time.monotonic() + 5
    while not sims.pay.app.lost:
        assert time.monotonic() < deadline
        time.sleep(0.02)
    assert [n["refund_status"] for n in sims.pay.app.lost] == ["ABNORMAL"]
    assert len(receiver.app.notices) == 1  # the payment's: the refund's was lost
    assert pay.query_refund("RF1")["status"] == "ABNORMAL"
