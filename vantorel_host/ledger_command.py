"""``vantorel-host ledger``: the evening's check of the shop's money, printed for a person or
as JSON for a script. Exit 0 when every money invariant holds, 1 otherwise.

``ledger --bill DAY`` compares the shop's records of that day with WeChat Pay's trade bill
and refund bill: exit 0 when they agree, 1 when they differ, 2 when the bill cannot be had.
"""

from __future__ import annotations

import datetime
import json
from typing import TextIO

from vantorel_host.addon.clients import ServiceError
from vantorel_host.addon.ledger import Figures, Ledger, compute_ledger
from vantorel_host.addon.ledger.bill import BillFormatError, TradeBill, parse_trade_bill
from vantorel_host.addon.ledger.bill_check import Difference, compare_with_bill
from vantorel_host.config import Settings


def read_ledger(settings: Settings, day: datetime.date | None) -> Ledger:
    """The ledger from the configured database, in one read-only transaction."""
    from vantorel_host.shop import build_registry, open_shop_database
    from vantorel_host.web.orm import Environment

    registry = build_registry()
    db = open_shop_database(settings, registry)
    try:
        with db.cursor() as cr:
            return compute_ledger(Environment(cr, registry), day)
    finally:
        db.close()


def print_ledger(ledger: Ledger, out: TextIO, as_json: bool = False) -> None:
    if as_json:
        out.write(json.dumps(ledger.as_dict(), ensure_ascii=False) + "\n")
        return
    out.write(f"ledger of {ledger.date.isoformat()} (Asia/Shanghai), in fen\n")
    out.write(f"{'':14}{'day':>12}{'total':>14}\n")
    for label, key in (
        ("paid", "paid_fen"),
        ("delivered", "delivered_fen"),
        ("refunded", "refunded_fen"),
        ("refunding", "refunding_fen"),
        ("outstanding", "outstanding_fen"),
    ):
        out.write(f"{label:14}{getattr(ledger.day, key):>12}{getattr(ledger.total, key):>14}\n")
    _print_orders(out, "refunding", ledger.total)
    _print_orders(out, "outstanding", ledger.total)
    if ledger.balanced:
        out.write("every money invariant holds\n")
    for breach in ledger.breaches:
        out.write(f"BREACH {breach}\n")


def _print_orders(out: TextIO, what: str, figures: Figures) -> None:
    orders = getattr(figures, f"{what}_orders")
    if not orders:
        return
    listed = ", ".join(f"{order.name} ({order.fen})" for order in orders)
    out.write(f"{what} orders: {listed}\n")


def parse_day(text: str) -> datetime.date:
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise ValueError(f"not a date (YYYY-MM-DD): {text!r}") from None


def run(settings: Settings, day: str | None, as_json: bool, out: TextIO) -> int:
    ledger = read_ledger(settings, parse_day(day) if day else None)
    print_ledger(ledger, out, as_json)
    return 0 if ledger.balanced else 1


def fetch_bills(settings: Settings, appid: str, day: datetime.date) -> tuple[TradeBill, TradeBill]:
    """WeChat Pay's bill of the day's payments and its bill of the day's refunds."""
    from vantorel_host.addon.clients import WechatPayClient

    client = WechatPayClient.from_settings(settings, appid)
    payments = parse_trade_bill(client.trade_bill(day.isoformat(), "SUCCESS"))
    refunds = parse_trade_bill(client.trade_bill(day.isoformat(), "REFUND"))
    return payments, refunds


def check_bill(
    settings: Settings, day: datetime.date
) -> tuple[TradeBill, TradeBill, list[Difference]]:
    """Download the day's bills, then compare them with the records in one transaction
    (run again from the start on a conflict with a concurrent request)."""
    from vantorel_host.reconcile.jobs import run_job
    from vantorel_host.shop import build_registry, open_shop_database
    from vantorel_host.web.orm import Environment

    registry = build_registry()
    db = open_shop_database(settings, registry)
    try:
        with db.cursor() as cr:
            app = Environment(cr, registry)["api.config"].search([("name", "=", "wxapi")], limit=1)
            appid = app.app_id or ""
        payments, refunds = fetch_bills(settings, appid, day)
        # as a job: retried on a conflict, its API log written after it
        differences = run_job(
            db,
            registry,
            lambda env: compare_with_bill(env, day, payments.payments(), refunds.refunds()),
            settings,
        )
    finally:
        db.close()
    return payments, refunds, differences


def run_bill(settings: Settings, day: str, as_json: bool, out: TextIO, err: TextIO) -> int:
    bill_day = parse_day(day)
    try:
        payments, refunds, differences = check_bill(settings, bill_day)
    except (ServiceError, BillFormatError) as error:
        err.write(f"WeChat Pay's bill of {bill_day} could not be read: {error}\n")
        return 2
    paid = payments.payments()
    refunded = refunds.refunds()
    if as_json:
        report = {
            "date": bill_day.isoformat(),
            "payments": len(paid),
            "payments_fen": sum(p.fen for p in paid),
            "refunds": len(refunded),
            "refunds_fen": sum(r.fen for r in refunded),
            "differences": [d.as_dict() for d in differences],
        }
        out.write(json.dumps(report, ensure_ascii=False) + "\n")
    else:
        out.write(
            f"WeChat Pay's bill of {bill_day}: {len(paid)} payments"
            f" ({sum(p.fen for p in paid)} fen), {len(refunded)} refunds"
            f" ({sum(r.fen for r in refunded)} fen)\n"
        )
        for difference in differences:
            out.write(f"DIFF {difference}\n")
        if not differences:
            out.write("the shop's records agree with the bill\n")
    return 1 if differences else 0
