"""``ledger --bill``: the shop's records of a day against WeChat Pay's bills of that day, with
a payment and a refund missing on each side."""

from __future__ import annotations

import dataclasses
import datetime
import json
import time
from typing import Any

import pytest

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import WechatPayClient
from vantorel_host.addon.ledger.bill_check import LOG_TITLE
from vantorel_host.cli import main
from vantorel_host.config import PREFIX

CHINA = datetime.timezone(datetime.timedelta(hours=8))
DEAD_NOTIFY_URL = "http://127.0.0.1:9/api/wechat_pay_notify"  # nothing listens: lost


def china_today() -> str:
    return datetime.datetime.now(CHINA).date().isoformat()


@pytest.fixture
def command_env(shop: Any, monkeypatch: pytest.MonkeyPatch) -> None:
    """The command's settings, from the environment as in production: the shop's."""
    settings = shop.settings.replace(database_url=shop.db.url)
    for field in dataclasses.fields(settings):
        monkeypatch.setenv(PREFIX + field.name.upper(), str(getattr(settings, field.name)))


def new_order(shop: Any, yuan: float) -> dict[str, Any]:
    with shop.env() as env:
        user = env["tuk.user"].search([("openid", "=", "o-bill")], limit=1) or env[
            "tuk.user"
        ].create({"name": "Bill", "openid": "o-bill", "token": "t-bill"})
        user_id = user.id
    # A transaction of its own that writes first: on SQLite, a transaction that has read
    # cannot take the write lock once a request has committed since (the shop's own
    # requests are retried then; this one is not).
    with shop.env() as env:
        user = env["tuk.user"].browse(user_id)
        product = env["tuk.product"].create({"name": "米饭", "unit_price": yuan})
        order = env["sale.order"].create(
            {
                "tuk_user_id": user.id,
                "line_ids": [(0, 0, {"product_id": product.id, "unit_price": yuan})],
            }
        )
        return {"id": order.id, "name": order.name, "fen": round(yuan * 100)}


def pay(shop: Any, name: str, fen: int, *, notified: bool = True) -> str:
    """The customer pays at WeChat Pay; the notification reaches the shop or is lost."""
    settings = shop.settings
    if not notified:
        settings = settings.replace(wechat_pay_notify_url=DEAD_NOTIFY_URL)
    client = WechatPayClient.from_settings(settings, demo.WECHAT_APP_ID)
    client.start_jsapi_order(description="点餐", amount=fen, openid="o-bill", out_trade_no=name)
    delivery = shop.sims.pay.app.simulate_payment(name)
    assert delivery.acknowledged == notified
    return shop.sims.pay.app.transactions[name].transaction_id


def refund_at_wechat(shop: Any, out_refund_no: str, order: dict[str, Any]) -> None:
    client = WechatPayClient.from_settings(shop.settings, demo.WECHAT_APP_ID)
    client.refund(
        out_refund_no=out_refund_no,
        refund=order["fen"],
        total=order["fen"],
        out_trade_no=order["name"],
    )


def wait_for_refund_notifications(shop: Any, timeout: float = 10.0) -> None:
    """Until every refund the shop made at WeChat Pay is completed in its records: the
    notification comes a moment after the refund."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sent = set(shop.sims.pay.app.refunds)
        with shop.env() as env:
            refunds = env["sale.refund.order"].search([("name", "in", list(sent))])
            if all(refund.state == "done" for refund in refunds):
                return
        time.sleep(0.1)
    raise AssertionError("refund notifications not processed in time")


def shop_refund(shop: Any, order: dict[str, Any]) -> str:
    with shop.env() as env:
        return env["sale.refund.order"].create({"sale_order_id": order["id"]}).name


@pytest.fixture
def differing_day(shop: Any, wechat_app: Any) -> dict[str, Any]:
    agreeing = new_order(shop, 12.0)
    pay(shop, agreeing["name"], agreeing["fen"])
    refunded = new_order(shop, 8.0)
    pay(shop, refunded["name"], refunded["fen"])
    refund_name = shop_refund(shop, refunded)
    refund_at_wechat(shop, refund_name, refunded)  # known on both sides
    wait_for_refund_notifications(shop)

    lost = new_order(shop, 9.5)  # paid at WeChat Pay, the notification lost
    lost["transaction_id"] = pay(shop, lost["name"], lost["fen"], notified=False)
    unknown_transaction = pay(shop, "SO-NOT-OURS-1", 300, notified=False)
    phantom = new_order(shop, 7.0)  # recorded paid, never paid at WeChat Pay
    with shop.env() as env:
        env["sale.order"].browse(phantom["id"]).write(
            {"is_paid": True, "transaction_id": "4200000000", "pay_time": datetime.datetime.now()}
        )
    refund_at_wechat(shop, "RF-BY-STAFF-1", agreeing)  # refunded at WeChat Pay by hand
    unsent = shop_refund(shop, refunded)  # a refund the shop never got accepted
    return {
        "lost": lost,
        "phantom": phantom,
        "unknown_transaction": unknown_transaction,
        "unsent": unsent,
    }


def differences(capsys: pytest.CaptureFixture, *args: str) -> tuple[int, dict[str, Any]]:
    capsys.readouterr()
    code = main(["ledger", "--bill", china_today(), "--json", *args])
    return code, json.loads(capsys.readouterr().out)


def test_every_difference_is_listed_and_a_collected_payment_recorded(
    shop: Any,
    differing_day: dict[str, Any],
    command_env: None,
    capsys: pytest.CaptureFixture,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    lost, phantom = differing_day["lost"], differing_day["phantom"]
    code, report = differences(capsys)
    assert code == 1, report
    assert (report["payments"], report["payments_fen"]) == (4, 1200 + 800 + 950 + 300), report
    assert (report["refunds"], report["refunds_fen"]) == (2, 800 + 1200), report
    found = {(d["kind"], d["reference"]): d for d in report["differences"]}
    assert sorted(found) == sorted(
        [
            ("payment_unrecorded", lost["name"]),
            ("payment_unknown", "SO-NOT-OURS-1"),
            ("payment_missing", phantom["name"]),
            ("refund_unknown", "RF-BY-STAFF-1"),
            ("refund_missing", differing_day["unsent"]),
        ]
    )
    assert found[("payment_unrecorded", lost["name"])]["recorded"] is True
    assert (
        differing_day["unknown_transaction"]
        in found[("payment_unknown", "SO-NOT-OURS-1")]["detail"]
    )

    with shop.env() as env:
        order = env["sale.order"].browse(lost["id"])
        assert (order.is_paid, order.transaction_id, order.state) == (
            True,
            lost["transaction_id"],
            "draft",
        )
        # the bill's success time (China) becomes the records' naive UTC
        assert abs(order.pay_time - datetime.datetime.now()) < datetime.timedelta(minutes=1)

    [entry] = shop.logs(LOG_TITLE)
    assert lost["transaction_id"] in entry["log"]

    # the reconciler's next pass places the order like any paid one
    monkeypatch.setenv("VANTOREL_RECONCILE_PLACE_AFTER", "0")
    assert main(["reconcile"]) == 0
    assert "place" in capsys.readouterr().out
    with shop.env() as env:
        assert env["sale.order"].browse(lost["id"]).state != "draft"

    # once recorded, the payment agrees; the rest is for a person to look at
    wait_for_refund_notifications(shop)  # of the units the order placed refunded, if any
    code, report = differences(capsys)
    kinds = {(d["kind"], d["reference"]) for d in report["differences"]}
    assert code == 1 and ("payment_unrecorded", lost["name"]) not in kinds and len(kinds) == 4


@pytest.mark.parametrize(
    "planted, notified, expected",
    [
        ("amount", True, {"payment_amount": False}),
        ("transaction", True, {"payment_transaction": False}),
        # collected but not the order's amount: listed, not recorded
        ("amount", False, {"payment_amount": False, "payment_unrecorded": False}),
    ],
)
def test_amounts_and_transactions_that_differ(
    shop: Any,
    wechat_app: Any,
    command_env: None,
    capsys: pytest.CaptureFixture,
    planted: str,
    notified: bool,
    expected: dict[str, bool],
) -> None:
    order = new_order(shop, 12.0)
    pay(shop, order["name"], order["fen"], notified=notified)
    with shop.env() as env:
        record = env["sale.order"].browse(order["id"])
        if planted == "amount":
            record.line_ids.write({"unit_price": 10.0})
        else:
            record.transaction_id = "4200999"
    code, report = differences(capsys)
    assert code == 1
    assert {d["kind"]: d["recorded"] for d in report["differences"]} == expected
    assert {d["reference"] for d in report["differences"]} == {order["name"]}
    with shop.env() as env:
        assert env["sale.order"].browse(order["id"]).is_paid == notified


def test_a_day_that_agrees(
    shop: Any, wechat_app: Any, command_env: None, capsys: pytest.CaptureFixture
) -> None:
    order = new_order(shop, 12.0)
    pay(shop, order["name"], order["fen"])
    capsys.readouterr()
    assert main(["ledger", "--bill", china_today()]) == 0
    out = capsys.readouterr().out
    assert "1 payments (1200 fen), 0 refunds (0 fen)" in out
    assert "agree" in out


def test_a_bill_that_cannot_be_had_is_an_error(
    shop: Any, wechat_app: Any, command_env: None, capsys: pytest.CaptureFixture
) -> None:
    shop.sims.pay.app.set_error_reply(
        "/v3/bill/tradebill", 500, {"code": "SYSTEM_ERROR", "message": "系统错误"}
    )
    assert main(["ledger", "--bill", china_today()]) == 2
    assert "could not be read" in capsys.readouterr().err
