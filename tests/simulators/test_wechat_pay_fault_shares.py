"""WeChat Pay's faults at a rate, as load runs use them: payment notifications lost, and refund
calls that fail on their first try only."""

from __future__ import annotations

import pytest

from vantorel_host.addon.clients import ServiceRefused, WechatPayClient
from vantorel_simulators.suite import SimulatorSuite

from .conftest import Receiver


def paid_order(sims: SimulatorSuite, pay: WechatPayClient, name: str) -> None:
    pay.start_jsapi_order(description="米饭", amount=1200, openid="o-1", out_trade_no=name)
    sims.pay.app.simulate_payment(name)


def test_a_lost_payment_notification_never_reaches_the_shop(
    sims: SimulatorSuite, pay: WechatPayClient, receiver: Receiver
) -> None:
    sims.pay.app.lose_notification_share = 1.0
    sims.pay.app.refund_notify_delay = 0.0
    paid_order(sims, pay, "SO2026000001")
    assert receiver.app.notices == [] and len(sims.pay.app.lost) == 1
    assert pay.trade_state("SO2026000001") == "SUCCESS"  # collected all the same

    pay.refund(out_refund_no="RF1", refund=1200, total=1200, out_trade_no="SO2026000001")
    sims.pay.app.wait_for_deliveries(1)  # the lost one was never sent
    # refund notifications are not among those lost
    assert [n.path for n in receiver.app.notices] == ["/api/wechat_refund_notify"]


def test_a_refund_call_fails_once_then_goes_through(
    sims: SimulatorSuite, pay: WechatPayClient
) -> None:
    paid_order(sims, pay, "SO2026000002")
    sims.pay.app.refund_failure_share = 1.0
    with pytest.raises(ServiceRefused) as refused:
        pay.refund(out_refund_no="RF2", refund=600, total=1200, out_trade_no="SO2026000002")
    assert (refused.value.status, refused.value.code) == (500, "SYSTEM_ERROR")
    assert "RF2" not in sims.pay.app.refunds

    reply = pay.refund(out_refund_no="RF2", refund=600, total=1200, out_trade_no="SO2026000002")
    assert reply["out_refund_no"] == "RF2" and sims.pay.app.refund_calls_failed == 1
