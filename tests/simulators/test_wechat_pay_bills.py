"""WeChat Pay's trade bill: the simulator writes it from its records in the published format,
the client fetches it through the SDK (address, then file, hash checked) and we read it."""

from __future__ import annotations

import datetime

import pytest
import requests

from vantorel_host.addon.clients import MalformedReply, ServiceRefused, WechatPayClient
from vantorel_host.addon.ledger.bill import BillFormatError, parse_trade_bill
from vantorel_simulators.suite import SimulatorSuite
from vantorel_simulators.wechat_pay_bills import SUMMARY_HEADER

CHINA = datetime.timezone(datetime.timedelta(hours=8))


def china_today() -> str:
    return datetime.datetime.now(CHINA).date().isoformat()


@pytest.fixture
def day_of_business(sims: SimulatorSuite, pay: WechatPayClient) -> dict[str, str]:
    """Two payments (one of a dish whose name has a comma) and a refund of one of them."""
    pay.start_jsapi_order(
        description="鸡腿堡,大份", amount=2150, openid="o-1", out_trade_no="SO2026000001"
    )
    pay.start_jsapi_order(
        description="米饭", amount=1001, openid="o-2", out_trade_no="SO2026000002"
    )
    pay.start_jsapi_order(description="面条", amount=900, openid="o-3", out_trade_no="SO2026000003")
    sims.pay.app.simulate_payment("SO2026000001")
    sims.pay.app.simulate_payment("SO2026000002")  # SO2026000003 stays unpaid: not billed
    reply = pay.refund(
        out_refund_no="RF2026000001", refund=1001, total=1001, out_trade_no="SO2026000002"
    )
    transactions = sims.pay.app.transactions
    return {
        "t1": transactions["SO2026000001"].transaction_id,
        "t2": transactions["SO2026000002"].transaction_id,
        "refund_id": reply["refund_id"],
    }


def test_payments_bill_in_the_published_format(
    pay: WechatPayClient, day_of_business: dict[str, str]
) -> None:
    text = pay.trade_bill(china_today(), "SUCCESS")
    lines = text.split("\r\n")
    assert lines[0].startswith("交易时间,公众账号ID,商户号,特约商户号,设备号,微信订单号,商户订单号")
    assert lines[-1] == "" and lines[-3] == SUMMARY_HEADER
    # every field of a detail line is led by a backtick
    assert lines[1].startswith("`") and lines[1].count(",`") == lines[0].count(",")
    # 21.50 + 10.01 yuan; fees of 0.6 % rounded half up: 0.13 + 0.06
    assert lines[-2] == "`2,`31.51,`0.00,`0.00,`0.19,`31.51,`0.00"

    bill = parse_trade_bill(text)
    assert [(p.out_trade_no, p.transaction_id, p.fen) for p in bill.payments()] == [
        ("SO2026000001", day_of_business["t1"], 2150),
        ("SO2026000002", day_of_business["t2"], 1001),
    ]
    assert bill.rows[0]["商品名称"] == "鸡腿堡,大份"
    assert bill.refunds() == []


def test_refund_bill_lists_the_day_s_refunds(
    pay: WechatPayClient, day_of_business: dict[str, str]
) -> None:
    bill = parse_trade_bill(pay.trade_bill(china_today(), "REFUND"))
    [refund] = bill.refunds()
    assert (refund.out_refund_no, refund.refund_id, refund.out_trade_no, refund.fen) == (
        "RF2026000001",
        day_of_business["refund_id"],
        "SO2026000002",
        1001,
    )
    assert refund.status == "PROCESSING" and refund.requested_at.startswith(china_today())
    assert bill.payments() == [] and bill.summary["退款总金额"] == "10.01"

    everything = parse_trade_bill(pay.trade_bill(china_today(), "ALL"))
    assert len(everything.payments()) == 2 and len(everything.refunds()) == 1


def test_a_day_without_business_has_no_bill(pay: WechatPayClient, sims: SimulatorSuite) -> None:
    assert pay.trade_bill("2020-01-01", "SUCCESS") is None
    assert parse_trade_bill(None).payments() == []


@pytest.mark.parametrize(
    "query, code",
    [
        ({"bill_date": "20200101"}, "PARAM_ERROR"),
        ({"bill_date": "2020-01-01", "bill_type": "EVERYTHING"}, "PARAM_ERROR"),
    ],
)
def test_bad_requests_are_refused(pay: WechatPayClient, query: dict, code: str) -> None:
    with pytest.raises(ServiceRefused) as refused:
        pay.trade_bill(query["bill_date"], query.get("bill_type", "ALL"))
    assert refused.value.code == code


def test_the_file_is_checked_against_its_hash(
    pay: WechatPayClient, sims: SimulatorSuite, day_of_business: dict[str, str]
) -> None:
    # the file served is not the one whose hash came with its address
    forged = "交易时间,商户订单号\r\n`x,`y\r\n总交易单数\r\n`1\r\n"
    sims.pay.app.set_error_reply(
        "/v3/billdownload/file", 200, forged, content_type="application/octet-stream"
    )
    with pytest.raises(MalformedReply, match="does not match its hash"):
        pay.trade_bill(china_today(), "SUCCESS")


def test_the_file_needs_the_merchant_s_signature(
    pay: WechatPayClient, sims: SimulatorSuite, day_of_business: dict[str, str]
) -> None:
    pay.trade_bill(china_today(), "SUCCESS")
    [token] = sims.pay.app.bill_files
    reply = requests.get(f"{sims.pay.url}/v3/billdownload/file?token={token}", timeout=5)
    assert reply.status_code == 401


@pytest.mark.parametrize(
    "text",
    [
        "not a bill",
        "交易时间,商户订单号\r\n`x,`y\r\n总交易单数\r\n`2\r\n",  # the summary counts 2 lines
        "交易时间,商户订单号\r\nx,y\r\n总交易单数\r\n`1\r\n",  # fields without backticks
        "交易时间,商户订单号\r\n`x\r\n总交易单数\r\n`1\r\n",  # a field missing
    ],
)
def test_a_malformed_bill_is_refused(text: str) -> None:
    with pytest.raises(BillFormatError):
        parse_trade_bill(text)
