"""The shop's records of one day against WeChat Pay's bill of that day.

Every difference is listed. One is mended here: a payment WeChat Pay collected for an order
the shop has not recorded as paid (its notification was lost, nobody asked) whose amount is
the order's. The order is recorded paid, under its row lock, so that the reconciler's next
pass places or refunds it like any paid order. Everything else is for a person to look at.
"""

from __future__ import annotations

import dataclasses
import datetime
import logging
from collections.abc import Iterable
from typing import Any

from vantorel_host.addon.helpers.logs import create_api_log
from vantorel_host.addon.helpers.refunds import lock_order
from vantorel_host.addon.ledger.bill import BillPayment, BillRefund, china_time_to_utc
from vantorel_host.addon.ledger.figures import fen_of, refund_fen, shop_day_bounds

_logger = logging.getLogger(__name__)

LOG_TITLE = "对账单补记支付"  # the API log entry of a payment recorded from the bill

# Kinds of difference, in the order they are listed.
KINDS = (
    "payment_unknown",  # WeChat Pay collected for an order number the shop does not have
    "payment_unrecorded",  # ... for an order the shop had not recorded paid (recorded now)
    "payment_amount",  # collected and recorded amounts differ
    "payment_transaction",  # the shop records another WeChat Pay transaction for the order
    "payment_missing",  # the shop records a payment of the day that the bill does not have
    "refund_unknown",  # WeChat Pay accepted a refund the shop does not have
    "refund_amount",  # refunded and recorded amounts differ
    "refund_order",  # the refund belongs to another order at WeChat Pay than at the shop
    "refund_unreported",  # WeChat Pay completed a refund the shop still waits for
    "refund_missing",  # the shop has a refund of the day that WeChat Pay never accepted
)


@dataclasses.dataclass(frozen=True)
class Difference:
    kind: str
    reference: str  # the order or refund number
    detail: str
    recorded: bool = False  # the shop's records were mended

    def as_dict(self) -> dict[str, Any]:
        return dataclasses.asdict(self)

    def __str__(self) -> str:
        return f"{self.kind} {self.reference}: {self.detail}"


def compare_with_bill(
    env: Any,
    day: datetime.date,
    payments: Iterable[BillPayment],
    refunds: Iterable[BillRefund],
) -> list[Difference]:
    """Differences between ``env``'s records of shop day ``day`` and the bill's lines."""
    differences = [
        *_compare_payments(env, day, list(payments)),
        *_compare_refunds(env, day, list(refunds)),
    ]
    return sorted(differences, key=lambda d: (KINDS.index(d.kind), d.reference))


def _compare_payments(
    env: Any, day: datetime.date, payments: list[BillPayment]
) -> list[Difference]:
    orders = env["sale.order"].sudo()
    differences = []
    billed: set[int] = set()
    for payment in payments:
        order = orders.search([("name", "=", payment.out_trade_no)], limit=1)
        collected = f"WeChat Pay collected {payment.fen} fen (transaction {payment.transaction_id})"
        if not order:
            differences.append(
                Difference(
                    "payment_unknown",
                    payment.out_trade_no,
                    f"{collected}; the shop has no such order",
                )
            )
            continue
        billed.add(order.id)
        if fen_of(order.amount) != payment.fen:
            differences.append(
                Difference(
                    "payment_amount",
                    order.name,
                    f"{collected}; the order is of {fen_of(order.amount)} fen",
                )
            )
        if not order.is_paid:
            if fen_of(order.amount) != payment.fen:
                recorded, outcome = False, "not recorded: the amounts differ"
            else:
                recorded = record_collected_payment(order, payment)
                outcome = "recorded now" if recorded else "it is paid now"
            differences.append(
                Difference(
                    "payment_unrecorded",
                    order.name,
                    f"{collected}; the shop had not recorded it paid; {outcome}",
                    recorded=recorded,
                )
            )
        elif order.transaction_id and order.transaction_id != payment.transaction_id:
            differences.append(
                Difference(
                    "payment_transaction",
                    order.name,
                    f"{collected}; the shop records transaction {order.transaction_id}",
                )
            )
    start, end = shop_day_bounds(day)
    recorded_paid = orders.search(
        [("is_paid", "=", True), ("pay_time", ">=", start), ("pay_time", "<", end)], order="id"
    )
    for order in recorded_paid:
        if order.id not in billed:
            differences.append(
                Difference(
                    "payment_missing",
                    order.name,
                    f"the shop records {fen_of(order.amount)} fen paid"
                    f" (transaction {order.transaction_id or 'none'});"
                    f" WeChat Pay's bill of {day} has no such payment",
                )
            )
    return differences


def record_collected_payment(order: Any, payment: BillPayment) -> bool:
    """Record ``order`` paid as WeChat Pay's bill shows it; False when it already was.

    Takes the order's row lock first, like every payment step: a notification or a query
    that got there in between wins, and on PostgreSQL a concurrent change is a conflict
    that retries the whole comparison. The reconciler's next pass then places the order, or
    refunds it when it was cancelled meanwhile.
    """
    lock_order(order)
    order.invalidate_recordset()
    if order.is_paid:
        return False
    order.write(
        {
            "is_paid": True,
            "transaction_id": payment.transaction_id,
            "pay_time": china_time_to_utc(payment.paid_at),
        }
    )
    _logger.warning(
        "order %s recorded paid from WeChat Pay's bill (transaction %s, %s fen)",
        order.name,
        payment.transaction_id,
        payment.fen,
    )
    create_api_log(
        log_title=LOG_TITLE,
        log_role="微信",
        log={
            "out_trade_no": order.name,
            "transaction_id": payment.transaction_id,
            "amount": payment.fen,
            "success_time": payment.paid_at,
        },
    )
    return True


def _compare_refunds(env: Any, day: datetime.date, refunds: list[BillRefund]) -> list[Difference]:
    records = env["sale.refund.order"].sudo()
    differences = []
    billed: set[int] = set()
    for billed_refund in refunds:
        refund = records.search([("name", "=", billed_refund.out_refund_no)], limit=1)
        at_wechat = (
            f"WeChat Pay refunds {billed_refund.fen} fen of {billed_refund.out_trade_no}"
            f" ({billed_refund.status or 'status unknown'})"
        )
        if not refund:
            differences.append(
                Difference(
                    "refund_unknown",
                    billed_refund.out_refund_no,
                    f"{at_wechat}; the shop has no such refund",
                )
            )
            continue
        billed.add(refund.id)
        order = refund.sale_order_id
        recorded = refund_fen(refund, fen_of(order.amount))
        if recorded != billed_refund.fen:
            differences.append(
                Difference(
                    "refund_amount", refund.name, f"{at_wechat}; the shop records {recorded} fen"
                )
            )
        if order.name != billed_refund.out_trade_no:
            differences.append(
                Difference(
                    "refund_order",
                    refund.name,
                    f"{at_wechat}; the shop records it for order {order.name or 'none'}",
                )
            )
        if billed_refund.status == "SUCCESS" and refund.state != "done":
            differences.append(
                Difference(
                    "refund_unreported",
                    refund.name,
                    f"{at_wechat}; the shop still waits for it to complete",
                )
            )
    start, end = shop_day_bounds(day)
    recorded_refunds = records.search(
        [("create_date", ">=", start), ("create_date", "<", end)], order="id"
    )
    for refund in recorded_refunds:
        refused = refund.state == "fail" and not refund.wechat_refund_id
        if refund.id not in billed and not refused:
            order = refund.sale_order_id
            differences.append(
                Difference(
                    "refund_missing",
                    refund.name,
                    f"the shop refunds {refund_fen(refund, fen_of(order.amount))} fen of"
                    f" {order.name or 'no order'}; WeChat Pay's bill of {day} has no such refund",
                )
            )
    return differences
