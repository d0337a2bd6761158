"""Refunds of paid orders: what may still be refunded, and one refund under its own record.

The refunds of an order never pass what was paid and not delivered. Every refund is a
``sale.refund.order`` holding the amount in fen, WeChat Pay's refund id and the status WeChat
Pay reports. Its number (the ``out_refund_no`` at WeChat Pay) is derived from the order and
the refunded unit (or the order's count of refunds), so a request retried after a conflict asks
WeChat Pay again under the same number and WeChat Pay refunds it once.
"""

from __future__ import annotations

import logging
from typing import Any

from vantorel_host.addon import services
from vantorel_host.addon.clients import ServiceError, ServiceRefused
from vantorel_host.addon.helpers.money import fen_of
from vantorel_host.addon.helpers.payments import yuan_to_fen

_logger = logging.getLogger(__name__)

# Refund states that hold (or may hold) money sent back: they count against the refundable rest.
COUNTED_STATES = ("draft", "done")
# Line states of units that were paid and will not be delivered.
UNDELIVERED_STATES = ("fail", "cancel")
KNOWN_STATUSES = ("PROCESSING", "SUCCESS", "CLOSED", "ABNORMAL")
NOT_REFUNDABLE = "订单不可退款"


def lock_order(order: Any) -> None:
    """Hold the order's row until the transaction ends, and mark it changed.

    Every money step on an order (payment start, payment, refund) takes this lock first. The
    marking write matters on PostgreSQL: a transaction that waited here for another one that
    touched the order fails as a serialisation conflict, and the framework runs its request
    again on fresh data, instead of deciding from a snapshot taken before the other one ended.
    """
    cr = order.env.cr
    cr.execute("SELECT id FROM sale_order WHERE id = %s FOR UPDATE", [order.id])
    cr.execute("UPDATE sale_order SET id = id WHERE id = %s", [order.id])


def refunded_fen(order: Any) -> int:
    """Fen refunded, or being refunded, of ``order``."""
    return sum(_refunded_fen_by_kind(order))


def _refunded_fen_by_kind(order: Any) -> tuple[int, int]:
    """Fen refunded or being refunded of ``order``: (for its units, as staff's goodwill)."""
    refunds = order.env["sale.refund.order"].sudo().search([("sale_order_id", "=", order.id)])
    counted = [r for r in refunds if r.state in COUNTED_STATES]
    goodwill = sum(r.amount_fen for r in counted if r.goodwill)
    return sum(r.amount_fen for r in counted) - goodwill, goodwill


def undelivered_fen(order: Any) -> int:
    """Fen of the order's paid units that failed or were cancelled."""
    return sum(
        fen_of(line.unit_price)
        for line in order.line_ids
        if line.detail_state in UNDELIVERED_STATES and not line.coupon_ids
    )


def refundable_fen(order: Any) -> int:
    """What may still be refunded of ``order``: paid, not delivered, not refunded yet.

    A goodwill refund is given on top of the undelivered units: it does not settle one, so
    a unit that fails after it is still refunded in full, as long as the refunds together
    stay within what was paid.
    """
    if not order or not order.is_paid:
        return 0
    paid = fen_of(order.amount)
    for_units, goodwill = _refunded_fen_by_kind(order)
    return max(0, min(undelivered_fen(order) - for_units, paid - for_units - goodwill))


def refund_number(order: Any, line: Any = None) -> str:
    """The out_refund_no of the next refund: per unit for a unit, else per order and count."""
    if line:
        return f"RF{order.name}L{line.id}"
    count = (
        order.env["sale.refund.order"]
        .sudo()
        .search_count([("sale_order_id", "=", order.id), ("name", "=like", f"RF{order.name}N%")])
    )
    return f"RF{order.name}N{count + 1}"


def start_refund(
    order: Any,
    amount_fen: int,
    user: Any = None,
    line: Any = None,
    reason: str = "",
    goodwill: bool = False,
) -> tuple[Any, dict[str, Any]]:
    """Refund ``amount_fen`` of the paid ``order`` under a new refund record.

    The caller holds the order's lock and has checked ``amount_fen`` against
    :func:`refundable_fen`. The record is whole (staff's ``reason``, ``goodwill``) before
    WeChat Pay is asked, so that nothing written after the money moved can fail and roll
    the record back. Returns the record and the reply for the front end: ``code`` 200
    with WeChat Pay's refund under ``data``, or ``code`` 400 with the reason it was not made.
    A refusal marks the record "fail" (nothing was refunded); an unknown outcome (no answer
    in time) leaves it "draft" without status, for the reconciler to ask WeChat Pay.
    """
    if amount_fen <= 0:
        raise ValueError("a refund is a positive number of fen")
    refund = (
        order.env["sale.refund.order"]
        .sudo()
        .create(
            {
                "name": refund_number(order, line),
                "sale_order_id": order.id,
                "tuk_user_id": (user or order.tuk_user_id).id or False,
                "amount_fen": amount_fen,
                "amount": amount_fen / 100,
                "reason": reason or False,
                "goodwill": goodwill,
            }
        )
    )
    if line:
        line.refund_id = refund
    try:
        app = order.env["api.config"].sudo().search([("name", "=", "wxapi")], limit=1)
        reply = services.wechat_pay(services.settings_of(order.env), app.app_id or "").refund(
            out_refund_no=refund.name,
            refund=amount_fen,
            total=fen_of(order.amount),
            out_trade_no=order.name,
            transaction_id=order.transaction_id or None,
        )
    except ServiceRefused as error:
        if (error.status or 0) >= 500:
            # WeChat Pay's own fault (SYSTEM_ERROR): the outcome is unknown, the reconciler
            # asks again under the same number.
            _logger.warning("refund %s of %s not confirmed: %s", refund.name, order.name, error)
            return refund, {"code": 400, "message": "退款处理中"}
        refund.state = "fail"
        _logger.warning("refund %s of %s refused: %s", refund.name, order.name, error)
        return refund, {"code": 400, "message": error.reason or "微信退款请求失败"}
    except (ServiceError, ValueError) as error:
        _logger.warning("refund %s of %s not confirmed: %s", refund.name, order.name, error)
        return refund, {"code": 400, "message": "退款处理中"}
    record_refund_status(refund, reply.get("refund_id"), reply.get("status"))
    return refund, {"code": 200, "message": "success", "data": reply}


def record_refund_status(refund: Any, refund_id: Any, status: Any) -> None:
    """Keep what WeChat Pay reports of ``refund``: its refund id and status.

    SUCCESS completes the refund; CLOSED means no money went back (it no longer counts);
    PROCESSING and ABNORMAL keep it open.
    """
    if not refund:
        return
    values: dict[str, Any] = {}
    if isinstance(refund_id, str) and refund_id and refund.wechat_refund_id != refund_id:
        values["wechat_refund_id"] = refund_id
    if status in KNOWN_STATUSES:
        values["wechat_status"] = status
        if status == "SUCCESS":
            values["state"] = "done"
        elif status == "CLOSED":
            values["state"] = "fail"
    elif status:
        _logger.warning("refund %s: unknown WeChat Pay status %r", refund.name, status)
    if values:
        refund.write(values)


def refund_undelivered(order: Any, user: Any, amount: Any = False) -> dict[str, Any]:
    """The customer's refund of their own paid ``order``: ``amount`` yuan (text), or all that
    is refundable when it is absent; never more than :func:`refundable_fen`.

    Returns the reply: the refund's (see :func:`start_refund`), or ``code`` 400 "订单不可退款"
    when nothing is refundable for that amount, without a refund record or a call to WeChat
    Pay.
    """
    lock_order(order)
    refundable = refundable_fen(order)
    if amount is False or amount is None:
        wanted = refundable
    else:
        try:
            wanted = yuan_to_fen(amount)
        except ValueError:
            return {"code": 400, "message": "参数错误：amount 须为正的金额（元，至多两位小数）"}
    if wanted <= 0 or wanted > refundable:
        return {"code": 400, "message": NOT_REFUNDABLE}
    _refund, reply = start_refund(order, wanted, user=user)
    return reply
