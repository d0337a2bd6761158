"""WeChat Pay's daily trade bill, in the published text format, from the simulator's records.

A bill is comma-separated text in four parts: the detail header, one detail line per payment
or refund, the summary header and one summary line. Every field of the detail and summary
lines starts with a backtick (so that a spreadsheet keeps long numbers as text); amounts are
in yuan with two decimals; times are China time. Lines end with CR LF.

A payment belongs to the day of its success time, a refund to the day WeChat Pay accepted it
(its create time). ``SUCCESS`` lists payments, ``REFUND`` refunds, ``ALL`` both.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any

BILL_TYPES = ("ALL", "SUCCESS", "REFUND")
FEE_PER_MILLE = 6  # WeChat Pay's usual 0.6 % rate
FEE_RATE = "0.60%"

SUCCESS_HEADER = (
    "交易时间,公众账号ID,商户号,特约商户号,设备号,微信订单号,商户订单号,用户标识,交易类型,"
    "交易状态,付款银行,货币种类,应结订单金额,代金券金额,商品名称,商户数据包,手续费,费率,"
    "订单金额,费率备注"
)
REFUND_HEADER = (
    "交易时间,公众账号ID,商户号,特约商户号,设备号,微信订单号,商户订单号,用户标识,交易类型,"
    "交易状态,付款银行,货币种类,应结订单金额,代金券金额,退款申请时间,退款成功时间,微信退款单号,"
    "商户退款单号,退款金额,充值券退款金额,退款类型,退款状态,商品名称,商户数据包,手续费,费率,"
    "订单金额,申请退款金额,费率备注"
)
ALL_HEADER = (
    "交易时间,公众账号ID,商户号,特约商户号,设备号,微信订单号,商户订单号,用户标识,交易类型,"
    "交易状态,付款银行,货币种类,应结订单金额,代金券金额,微信退款单号,商户退款单号,退款金额,"
    "充值券退款金额,退款类型,退款状态,商品名称,商户数据包,手续费,费率,订单金额,申请退款金额,"
    "费率备注"
)
SUMMARY_HEADER = (
    "总交易单数,应结订单总金额,退款总金额,充值券退款总金额,手续费总金额,订单总金额,申请退款总金额"
)
HEADERS = {"ALL": ALL_HEADER, "SUCCESS": SUCCESS_HEADER, "REFUND": REFUND_HEADER}


def yuan(fen: int) -> str:
    sign = "-" if fen < 0 else ""
    fen = abs(fen)
    return f"{sign}{fen // 100}.{fen % 100:02d}"


def fee_of(fen: int) -> int:
    """The merchant's fee on an amount, rounded half up to whole fen."""
    return (fen * FEE_PER_MILLE + 500) // 1000


def china_time(rfc3339: str | None) -> str:
    """``2024-05-20T13:29:35+08:00`` as the bill writes it: ``2024-05-20 13:29:35``."""
    return rfc3339[:19].replace("T", " ") if rfc3339 else ""


def render_trade_bill(
    bill_type: str,
    bill_date: str,
    mchid: str,
    transactions: Iterable[Any],
    refunds: Iterable[Any],
) -> str | None:
    """The bill of ``bill_date`` (``YYYY-MM-DD``, China time); None when it has no line."""
    transactions = list(transactions)
    paid = {t.out_trade_no: t for t in transactions}
    rows: list[dict[str, str]] = []
    if bill_type in ("ALL", "SUCCESS"):
        for transaction in transactions:
            if transaction.success_time and transaction.success_time[:10] == bill_date:
                rows.append(_payment_row(transaction, mchid))
    if bill_type in ("ALL", "REFUND"):
        for refund in refunds:
            if refund.create_time[:10] == bill_date:
                rows.append(_refund_row(refund, paid.get(refund.out_trade_no), mchid))
    if not rows:
        return None
    rows.sort(key=lambda row: row["交易时间"])
    header = HEADERS[bill_type].split(",")
    lines = [HEADERS[bill_type]]
    lines += [",".join("`" + row.get(name, "") for name in header) for row in rows]
    lines.append(SUMMARY_HEADER)
    lines.append(",".join("`" + value for value in _summary(rows)))
    return "\r\n".join(lines) + "\r\n"


def _common(transaction: Any, mchid: str) -> dict[str, str]:
    return {
        "交易时间": china_time(transaction.success_time),
        "公众账号ID": transaction.appid,
        "商户号": mchid,
        "特约商户号": "0",
        "设备号": "",
        "微信订单号": transaction.transaction_id or "",
        "商户订单号": transaction.out_trade_no,
        "用户标识": transaction.openid,
        "交易类型": "JSAPI",
        "付款银行": "OTHERS",
        "货币种类": transaction.currency,
        "代金券金额": "0.00",
        "商品名称": transaction.description,
        "商户数据包": transaction.attach,
        "费率": FEE_RATE,
        "费率备注": "",
    }


def _payment_row(transaction: Any, mchid: str) -> dict[str, str]:
    return {
        **_common(transaction, mchid),
        "交易状态": "SUCCESS",
        "应结订单金额": yuan(transaction.total),
        "微信退款单号": "0",
        "商户退款单号": "0",
        "退款金额": "0.00",
        "充值券退款金额": "0.00",
        "退款类型": "",
        "退款状态": "",
        "手续费": yuan(fee_of(transaction.total)),
        "订单金额": yuan(transaction.total),
        "申请退款金额": "0.00",
    }


def _refund_row(refund: Any, transaction: Any, mchid: str) -> dict[str, str]:
    row = _common(transaction, mchid) if transaction is not None else {"商户号": mchid}
    row.update(
        {
            "微信订单号": refund.transaction_id,
            "商户订单号": refund.out_trade_no,
            "交易状态": "REFUND",
            "应结订单金额": "0.00",
            "退款申请时间": china_time(refund.create_time),
            "退款成功时间": china_time(refund.success_time),
            "微信退款单号": refund.refund_id,
            "商户退款单号": refund.out_refund_no,
            "退款金额": yuan(refund.refund),
            "充值券退款金额": "0.00",
            "退款类型": "ORIGINAL",
            "退款状态": refund.status,
            "手续费": yuan(-fee_of(refund.refund)),
            "订单金额": "0.00",
            "申请退款金额": yuan(refund.refund),
        }
    )
    if not row.get("交易时间"):
        row["交易时间"] = china_time(refund.create_time)
    return row


def _fen(text: str) -> int:
    sign = -1 if text.startswith("-") else 1
    whole, _, cents = text.lstrip("-").partition(".")
    return sign * (int(whole) * 100 + int((cents + "00")[:2]))


def _summary(rows: list[dict[str, str]]) -> list[str]:
    def total(name: str) -> str:
        return yuan(sum(_fen(row.get(name) or "0") for row in rows))

    return [
        str(len(rows)),
        total("应结订单金额"),
        total("退款金额"),
        total("充值券退款金额"),
        total("手续费"),
        total("订单金额"),
        total("申请退款金额"),
    ]
