"""``vantorel-host ledger``: the evening's check of the shop's money, printed for a person or
as JSON for a script. Exit 0 when every money invariant holds, 1 otherwise."""

from __future__ import annotations

import datetime
import json
from typing import TextIO

from vantorel_host.addon.ledger import Figures, Ledger, compute_ledger
from vantorel_host.config import Settings


def read_ledger(settings: Settings, day: datetime.date | None) -> Ledger:
    """The ledger from the configured database, in one read-only transaction."""
    from vantorel_host.shop import build_registry, open_database
    from vantorel_host.web.orm import Environment

    registry = build_registry()
    db = open_database(settings, registry)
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
