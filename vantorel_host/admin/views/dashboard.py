"""The dashboard: today and the last 14 days at a glance."""

from __future__ import annotations

import datetime
from collections import Counter
from typing import Any

import markupsafe
import werkzeug.wrappers

from vantorel_host.addon.helpers.refunds import COUNTED_STATES, refundable_fen
from vantorel_host.addon.ledger import compute_ledger, fen_of
from vantorel_host.addon.ledger.figures import shop_day_of
from vantorel_host.admin import charts, timefmt
from vantorel_host.admin.context import AdminRequest
from vantorel_host.admin.routes import AdminRoute
from vantorel_host.reconcile.passes import last_pass

DAYS = 14


def refunds_for_staff(refunds: Any) -> Any:
    """Refunds the reconciler handed to staff that are still open: one whose outcome is
    unknown, or one that returned nothing (closed or refused at WeChat Pay) while its money
    is still owed. A new refund of that money closes the matter: of the undelivered units
    for a unit's refund, or a later goodwill refund of as much for a goodwill refund (which
    is given on top of the units, so the units' figures cannot tell)."""

    def still_open(refund: Any) -> bool:
        if refund.state == "draft":
            return True
        if not refund.goodwill:
            return refundable_fen(refund.sale_order_id) > 0
        later = refunds.search(
            [
                ("sale_order_id", "=", refund.sale_order_id.id),
                ("goodwill", "=", True),
                ("id", ">", refund.id),
                ("state", "in", list(COUNTED_STATES)),
            ]
        )
        return sum(later.mapped("amount_fen")) < refund.amount_fen

    return refunds.search([("needs_staff", "=", True)], order="id").filtered(still_open)


def day_series(req: AdminRequest) -> list[dict[str, Any]]:
    """Orders and paid amount per day (shop time) of the last ``DAYS`` days, oldest first."""
    today = timefmt.local_day(req.now)
    first = today - datetime.timedelta(days=DAYS - 1)
    since = timefmt.day_bounds_utc(first)[0]
    orders = req.env["sale.order"].sudo()
    counts: Counter[datetime.date] = Counter()
    paid: Counter[datetime.date] = Counter()
    for order in orders.search([("create_date", ">=", since)]):
        counts[shop_day_of(order.create_date)] += 1
    # Paid money counts on the day it was paid, as in the ledger.
    paid_domain = [
        ("is_paid", "=", True),
        "|",
        ("pay_time", ">=", since),
        "&",
        ("pay_time", "=", False),
        ("create_date", ">=", since),
    ]
    for order in orders.search(paid_domain):
        paid[shop_day_of(order.pay_time or order.create_date)] += fen_of(order.amount)
    return [
        {
            "day": day,
            "orders": counts[day],
            "paid_fen": paid[day],
        }
        for day in (first + datetime.timedelta(days=n) for n in range(DAYS))
    ]


def unit_figures(req: AdminRequest, since: datetime.datetime) -> dict[str, int]:
    lines = req.env["sale.order.line"].sudo()
    paid_orders = [("sale_order_id.is_paid", "=", True), ("create_date", ">=", since)]
    return {
        "delivered": lines.search_count([*paid_orders, ("pick_code", "!=", False)]),
        "failed_to_refund": lines.search_count(
            [
                *paid_orders,
                ("detail_state", "in", ["fail", "cancel"]),
                ("refund_id", "=", False),
                ("coupon_ids", "=", False),
            ]
        ),
    }


def dashboard(req: AdminRequest) -> werkzeug.wrappers.Response:
    series = day_series(req)
    today = series[-1]
    today_start = timefmt.day_bounds_utc(today["day"])[0]
    first_start = timefmt.day_bounds_utc(series[0]["day"])[0]
    refunds = req.env["sale.refund.order"].sudo()
    labels = [f"{row['day']:%m-%d}" for row in series]
    ledger = compute_ledger(req.env, today["day"])
    return req.render(
        "dashboard.html",
        ledger=ledger,
        today=today,
        total={
            "orders": sum(row["orders"] for row in series),
            "paid_fen": sum(row["paid_fen"] for row in series),
        },
        units_today=unit_figures(req, today_start),
        units_total=unit_figures(req, first_start),
        refunds_pending=refunds.search_count(
            [("state", "=", "draft"), ("needs_staff", "=", False)]
        ),
        refunds_for_staff=refunds_for_staff(refunds),
        last_pass=last_pass(req.env),
        orders_chart=markupsafe.Markup(
            charts.bar_chart(labels, [r["orders"] for r in series], "每日订单数")
        ),
        paid_chart=markupsafe.Markup(
            charts.bar_chart(labels, [r["paid_fen"] / 100 for r in series], "每日支付金额", "元")
        ),
        fen=timefmt.fen_to_yuan,
    )


ROUTES = [AdminRoute("/", dashboard)]
