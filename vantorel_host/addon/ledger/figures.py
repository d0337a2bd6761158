"""The ledger's figures and the money invariants, read from the records.

Every amount is in whole fen. An order's money is counted in the shop's day (Asia/Shanghai)
on which it was paid; the total counts every order. For each paid order:

- paid: the order's amount;
- delivered: its paid units that have a pick code;
- refunded: its refunds that WeChat Pay reported successful;
- refunding: its refunds not yet final (a refund WeChat Pay refused or closed counts nothing);
- outstanding: what is left of paid once delivered, refunded and refunding are taken away.

Outstanding is money the shop holds for units that are neither delivered nor being given
back: an order on its way (placed, waiting for its pick codes) or one stranded. It must reach
0 once every open step is closed.
"""

from __future__ import annotations

import dataclasses
import datetime
from collections import defaultdict
from collections.abc import Iterable
from typing import Any

import pytz

from vantorel_host.addon import clock
from vantorel_host.addon.helpers.money import fen_of

SHOP_TZ = clock.SHOP_TZ

# Units that hold no coupon any more: a failed unit gives its coupon back, a cancelled one too.
RELEASED_LINE_STATES = ("fail", "cancel")


@dataclasses.dataclass(frozen=True)
class OrderAmount:
    """One order and an amount of it in fen."""

    name: str
    fen: int

    def as_dict(self) -> dict[str, Any]:
        return {"name": self.name, "fen": self.fen}


@dataclasses.dataclass(frozen=True)
class Figures:
    paid_fen: int = 0
    delivered_fen: int = 0
    refunded_fen: int = 0
    refunding_fen: int = 0
    outstanding_fen: int = 0
    outstanding_orders: tuple[OrderAmount, ...] = ()
    refunding_orders: tuple[OrderAmount, ...] = ()

    def as_dict(self) -> dict[str, Any]:
        return {
            "paid_fen": self.paid_fen,
            "delivered_fen": self.delivered_fen,
            "refunded_fen": self.refunded_fen,
            "refunding_fen": self.refunding_fen,
            "outstanding_fen": self.outstanding_fen,
            "outstanding_orders": [order.as_dict() for order in self.outstanding_orders],
            "refunding_orders": [order.as_dict() for order in self.refunding_orders],
        }


@dataclasses.dataclass(frozen=True)
class Ledger:
    """The figures of one shop day and of all time, and every breach of a money invariant."""

    date: datetime.date
    day: Figures
    total: Figures
    breaches: tuple[str, ...]

    @property
    def balanced(self) -> bool:
        return not self.breaches

    def as_dict(self) -> dict[str, Any]:
        """The day's figures at the top, beside ``date``, ``total`` and ``breaches``."""
        return {
            "date": self.date.isoformat(),
            **self.day.as_dict(),
            "total": self.total.as_dict(),
            "breaches": list(self.breaches),
        }


@dataclasses.dataclass
class _OrderMoney:
    name: str
    day: datetime.date
    paid: int = 0
    delivered: int = 0
    refunded: int = 0
    refunding: int = 0
    goodwill: int = 0  # of refunded + refunding: staff's refunds beyond the undelivered units

    @property
    def outstanding(self) -> int:
        # A goodwill refund is given on top: it settles none of the undelivered units.
        given_back = self.refunded + self.refunding - self.goodwill
        return max(0, self.paid - self.delivered - given_back)


def _whole_fen(yuan: Any) -> bool:
    return not yuan or abs(float(yuan) * 100 - round(float(yuan) * 100)) < 1e-6


def shop_today(now: datetime.datetime | None = None) -> datetime.date:
    """Today in the shop's zone; ``now`` is naive UTC, the server's basis."""
    return clock.shop_today(now)


def shop_day_bounds(day: datetime.date) -> tuple[datetime.datetime, datetime.datetime]:
    """The shop day ``day`` as naive UTC times [start, end), as the records store them."""
    start = SHOP_TZ.localize(datetime.datetime.combine(day, datetime.time()))
    start_utc = start.astimezone(pytz.utc).replace(tzinfo=None)
    return start_utc, start_utc + datetime.timedelta(days=1)


def shop_day_of(moment: datetime.datetime) -> datetime.date:
    """The shop day of a naive UTC time."""
    return clock.shop_today(moment)


def refund_fen(refund: Any, order_fen: int) -> int:
    """What a refund gives back, in fen: its amount, or the whole order when it has none
    (refunds recorded before amounts were kept in fen)."""
    amount = refund.amount_fen or fen_of(refund.amount)
    return amount if amount > 0 else order_fen


def refund_counts(refund: Any) -> bool:
    """A refund WeChat Pay refused or closed gave nothing back: it does not count."""
    return refund.state != "fail"


def compute_ledger(env: Any, day: datetime.date | None = None) -> Ledger:
    """The ledger of shop day ``day`` (today when None) and of all time, from ``env``'s records."""
    day = day or shop_today()
    orders = env["sale.order"].sudo()
    refunds = env["sale.refund.order"].sudo().search([("sale_order_id", "!=", False)])
    paid_orders = orders.search([("is_paid", "=", True)], order="id")
    counted = paid_orders | refunds.mapped("sale_order_id")

    money: dict[int, _OrderMoney] = {}
    for order in counted.sorted("id"):
        paid_at = order.pay_time or order.create_date
        entry = _OrderMoney(order.name or f"#{order.id}", shop_day_of(paid_at))
        if order.is_paid:
            entry.paid = fen_of(order.amount)
        money[order.id] = entry

    for line in counted.mapped("line_ids"):
        if line.pick_code and line.unit_price > 0:
            money[line.sale_order_id.id].delivered += fen_of(line.unit_price)

    for refund in refunds.filtered(refund_counts):
        entry = money[refund.sale_order_id.id]
        fen = refund_fen(refund, fen_of(refund.sale_order_id.amount))
        if refund.state == "done":
            entry.refunded += fen
        else:
            entry.refunding += fen
        if refund.goodwill:
            entry.goodwill += fen

    day_money = [entry for entry in money.values() if entry.day == day]
    breaches = [
        *_refund_breaches(money.values()),
        *_order_breaches(env, counted),
        *_coupon_breaches(env),
    ]
    return Ledger(day, _figures(day_money), _figures(money.values()), tuple(breaches))


def _figures(entries: Iterable[_OrderMoney]) -> Figures:
    entries = list(entries)
    return Figures(
        paid_fen=sum(e.paid for e in entries),
        delivered_fen=sum(e.delivered for e in entries),
        refunded_fen=sum(e.refunded for e in entries),
        refunding_fen=sum(e.refunding for e in entries),
        outstanding_fen=sum(e.outstanding for e in entries),
        outstanding_orders=tuple(
            OrderAmount(e.name, e.outstanding) for e in entries if e.outstanding
        ),
        refunding_orders=tuple(OrderAmount(e.name, e.refunding) for e in entries if e.refunding),
    )


def _refund_breaches(entries: Iterable[_OrderMoney]) -> list[str]:
    breaches = []
    for entry in entries:
        refunds = entry.refunded + entry.refunding
        refundable = entry.paid - entry.delivered
        if refunds - entry.goodwill > refundable:
            breaches.append(
                f"order {entry.name}: refunds of {refunds - entry.goodwill} fen pass the"
                f" {max(refundable, 0)} fen paid and not delivered (paid {entry.paid},"
                f" delivered {entry.delivered})"
            )
        elif refunds > entry.paid:
            breaches.append(
                f"order {entry.name}: refunds of {refunds} fen pass the {entry.paid} fen paid"
            )
    return breaches


def _order_breaches(env: Any, orders: Any) -> list[str]:
    breaches = []
    for order in orders.sorted("id"):
        if not _whole_fen(order.amount):
            breaches.append(f"order {order.name}: amount {order.amount} yuan is not whole fen")
    delivered = env["sale.order.line"].sudo().search([("pick_code", "!=", False)], order="id")
    for line in delivered:
        order = line.sale_order_id
        if line.unit_price > 0 and not order.is_paid:
            breaches.append(
                f"order {order.name}: unit {line.id} delivered (pick code {line.pick_code})"
                " but the order is not paid"
            )
        if line.refund_id and refund_counts(line.refund_id):
            breaches.append(
                f"order {order.name}: unit {line.id} both delivered (pick code"
                f" {line.pick_code}) and refunded ({line.refund_id.name})"
            )
    return breaches


def _coupon_breaches(env: Any) -> list[str]:
    """A coupon pays once, for its own dish, for its owner."""
    lines = env["sale.order.line"].sudo().search([("coupon_ids", "!=", False)], order="id")
    holders: dict[Any, list[Any]] = defaultdict(list)
    breaches = []
    for line in lines:
        order = line.sale_order_id
        if line.detail_state in RELEASED_LINE_STATES or order.state == "cancel":
            continue
        for coupon in line.coupon_ids:
            holders[coupon].append(line)
            label = coupon.code or coupon.name or coupon.id
            if coupon.product_id and coupon.product_id != line.product_id:
                breaches.append(
                    f"coupon {label}: pays for {line.product_id.name!r} in order {order.name},"
                    f" not for its own dish {coupon.product_id.name!r}"
                )
            if coupon.tuk_user_id != order.tuk_user_id:
                breaches.append(
                    f"coupon {label}: used in order {order.name} of another user than its owner"
                )
    for coupon, used_by in holders.items():
        if len(used_by) > 1:
            units = ", ".join(f"unit {line.id} of {line.sale_order_id.name}" for line in used_by)
            breaches.append(f"coupon {coupon.code or coupon.id}: on {len(used_by)} units ({units})")
    return breaches
