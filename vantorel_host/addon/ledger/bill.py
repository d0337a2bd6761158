"""WeChat Pay's daily trade bill, read from its published text format.

The first line names the detail columns; each detail line has one field per column, each
field led by a backtick; then come the summary header and the summary line. Columns are found
by name, not position (WeChat Pay's own advice). Amounts are yuan with two decimals; times are
China time.
"""

from __future__ import annotations

import dataclasses
import datetime

import pytz

from vantorel_host.addon.ledger.figures import SHOP_TZ


class BillFormatError(ValueError):
    """The text is not a trade bill in the published format."""


@dataclasses.dataclass(frozen=True)
class BillPayment:
    out_trade_no: str
    transaction_id: str
    fen: int
    paid_at: str  # China time, as written


@dataclasses.dataclass(frozen=True)
class BillRefund:
    out_refund_no: str
    refund_id: str
    out_trade_no: str
    fen: int
    status: str
    requested_at: str  # China time, as written


@dataclasses.dataclass(frozen=True)
class TradeBill:
    rows: tuple[dict[str, str], ...]
    summary: dict[str, str]

    def payments(self) -> list[BillPayment]:
        return [
            BillPayment(
                out_trade_no=row["商户订单号"],
                transaction_id=row["微信订单号"],
                fen=fen_of_yuan_text(row.get("订单金额") or row["应结订单金额"]),
                paid_at=row["交易时间"],
            )
            for row in self.rows
            if row.get("交易状态") == "SUCCESS"
        ]

    def refunds(self) -> list[BillRefund]:
        return [
            BillRefund(
                out_refund_no=row["商户退款单号"],
                refund_id=row["微信退款单号"],
                out_trade_no=row["商户订单号"],
                fen=fen_of_yuan_text(row.get("申请退款金额") or row["退款金额"]),
                status=row.get("退款状态", ""),
                requested_at=row.get("退款申请时间") or row["交易时间"],
            )
            for row in self.rows
            if row.get("交易状态") == "REFUND"
        ]


def fen_of_yuan_text(text: str) -> int:
    """``"12.50"`` gives 1250; anything but a plain amount is a format error."""
    negative = text.startswith("-")
    whole, dot, cents = text.lstrip("-").partition(".")
    if not whole.isdigit() or (dot and (not cents.isdigit() or len(cents) > 2)):
        raise BillFormatError(f"not an amount in yuan: {text!r}")
    fen = int(whole) * 100 + int((cents + "00")[:2])
    return -fen if negative else fen


def china_time_to_utc(text: str) -> datetime.datetime:
    """A bill's ``2026-05-20 13:29:35`` (China time) as naive UTC, the records' basis."""
    local = SHOP_TZ.localize(datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S"))
    return local.astimezone(pytz.utc).replace(tzinfo=None)


def _fields(line: str) -> list[str]:
    if not line.startswith("`"):
        raise BillFormatError(f"a bill line whose fields are not led by '`': {line[:60]!r}")
    # Split on ",`" so that a comma inside a dish's name stays in its field.
    return line[1:].split(",`")


def parse_trade_bill(text: str | None) -> TradeBill:
    """The rows of a bill (each a dict by column name) and its summary; an empty bill for
    None (WeChat Pay has no bill of a day without payments or refunds)."""
    if text is None:
        return TradeBill((), {})
    lines = [line for line in text.lstrip("\ufeff").splitlines() if line.strip()]
    if len(lines) < 3:
        raise BillFormatError("a bill has a header, a summary header and a summary line")
    header = lines[0].split(",")
    summary_header = lines[-2].split(",")
    if "商户订单号" not in header or "总交易单数" not in summary_header:
        raise BillFormatError("the header lines are not those of a trade bill")
    rows = []
    for line in lines[1:-2]:
        fields = _fields(line)
        if len(fields) != len(header):
            raise BillFormatError(f"{len(fields)} fields for {len(header)} columns: {line[:60]!r}")
        rows.append(dict(zip(header, fields, strict=True)))
    summary = dict(zip(summary_header, _fields(lines[-1]), strict=False))
    if summary.get("总交易单数") != str(len(rows)):
        raise BillFormatError(
            f"the summary counts {summary.get('总交易单数')} lines, the bill has {len(rows)}"
        )
    return TradeBill(tuple(rows), summary)
