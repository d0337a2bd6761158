"""The steps of an order's money path: payment recorded, order placed, draft expired, waiting
units settled, payment of a cancelled order refunded.

The routes call these steps when a customer (or WeChat Pay) comes by, and the reconciler
calls the very same steps for whatever nobody came back for. Each step first takes the
order's row lock (``lock_order``, the lock of every money step), then looks at the order
again: on PostgreSQL a concurrent change makes the lock fail as a serialisation conflict (the
whole transaction is retried on fresh data), on SQLite the lock is the database's write lock.
Two actors therefore never act on one order at once, and one that comes second finds the
step done.
"""

from __future__ import annotations

import dataclasses
import json
import logging
from datetime import datetime, timedelta
from typing import Any

from vantorel_host.addon import clock, services
from vantorel_host.addon.clients import ServiceError, ServiceRefused
from vantorel_host.addon.helpers.logs import create_api_log
from vantorel_host.addon.helpers.money import fen_of
from vantorel_host.addon.helpers.notices import post_pick_message
from vantorel_host.addon.helpers.ordering import create_tuk_order, order_fail_push
from vantorel_host.addon.helpers.payments import (
    payment_mismatches,
    wx_api_close,
    wx_api_query,
    wx_api_refund_query,
)
from vantorel_host.addon.helpers.refunds import (
    lock_order,
    record_refund_status,
    refundable_fen,
    start_refund,
)
from vantorel_host.web import http
from vantorel_host.web.orm import TransactionConflict

_logger = logging.getLogger(__name__)

TAKE_AWAY = "1"


def record_payment(order: Any, payment: dict[str, Any]) -> bool:
    """Record on ``order`` a payment WeChat Pay reports (a notification or a query's reply).

    Only a payment that was taken and whose amount is the order's counts; a payment whose
    amount differs is logged and changes nothing. A payment already recorded keeps its first
    transaction id and time. A payment that arrives for an order already cancelled is
    refunded in full, once. True when the order is now paid.
    """
    if not order or payment.get("trade_state") != "SUCCESS":
        return False
    total = (payment.get("amount") or {}).get("total")
    if total is not None and total != fen_of(order.amount):
        create_api_log(
            log_title="支付金额不符",
            log_role="微信",
            log={"out_trade_no": order.name, "paid": total, "amount": fen_of(order.amount)},
        )
        return False
    if (
        order.is_paid
        and order.transaction_id == payment.get("transaction_id")
        and order.state != "cancel"
    ):
        return True  # recorded before: nothing to change, so no lock to contend for
    lock_order(order)
    if not order.is_paid:
        order.write(
            {
                "transaction_id": payment.get("transaction_id") or False,
                "is_paid": True,
                "pay_time": clock.now(),
            }
        )
    elif not order.transaction_id and payment.get("transaction_id"):
        # paid as confirmed by a query before the notification brought the transaction id
        order.transaction_id = payment["transaction_id"]
    if order.state == "cancel":
        refund_cancelled_order(order)
    return True


def confirm_payment(order: Any) -> bool | None:
    """Ask WeChat Pay whether ``order`` was paid and record it if so; True when it is paid,
    None (false too) when WeChat Pay could not be asked."""
    if order.is_paid:
        return True
    payment = wx_api_query(order.name)
    if payment is None:
        return None
    if payment["trade_state"] != "SUCCESS":
        return False
    mismatches = payment_mismatches(order, payment)
    if mismatches:
        # Checked as a notification is: another amount, app or merchant changes nothing.
        create_api_log(
            log_title="可疑支付查询结果",
            log_role="微信",
            log={"out_trade_no": order.name, "mismatches": mismatches},
        )
        return False
    return record_payment(order, payment)


def place_order(order: Any) -> dict[str, Any]:
    """Move a paid draft to "paid" and submit it for automatic ordering.

    The payment is confirmed with WeChat Pay when no notification recorded it yet. Returns
    the reply of the state change route: ``code`` 200 and the state, 400 "订单未支付", the
    error reply when the submission failed, or ``{}`` for an order that is not a draft.
    """
    if order.state != "draft":
        return {}  # placed (or cancelled) before: nothing to lock for
    lock_order(order)
    if order.state == "draft" and not order.is_paid and not confirm_payment(order):
        return {"code": 400, "message": "订单未支付"}
    data: dict[str, Any] = {}
    try:
        if order.state == "draft":
            order.state = "paid"
            create_tuk_order(order)
            data = {"code": 200, "state": order.state, "message": "success"}
    except TransactionConflict:
        raise
    except Exception as error:
        create_api_log(log_title="卡券下单失败", log_role="卡券下单失败", log=error)
        data = {"code": 200, "state": "", "data": []}
    return data


def expire_order(order: Any) -> str:
    """Expire an unpaid draft: its lines "cancel", its coupons back in the owner's wallet.

    A draft with a WeChat Pay order has that order closed first, so that it can no longer
    be paid; if WeChat Pay answers that it was paid, the payment is recorded instead and the
    order is not cancelled. Returns ``"cancel"``, ``"paid"``, or ``""`` when the order is left
    as it was (no longer an unpaid draft, or WeChat Pay could not be asked).
    """
    lock_order(order)
    if order.state != "draft" or order.is_paid:
        return ""
    if order.prepay_id:
        closed = wx_api_close(order.name)
        if closed == "paid":
            return "paid" if confirm_payment(order) else ""
        if closed is None:
            return ""
    order.state = "cancel"
    for line in order.line_ids:
        line.coupon_ids.write({"state": "exchange"})
        line.detail_state = "cancel"
    return "cancel"


def refund_cancelled_order(order: Any) -> Any:
    """Refund in full, once, the payment of an order that was cancelled; the refund order.

    Nothing is refunded when an earlier refund of the order was refused: staff decide then.
    """
    if order.state != "cancel" or not order.is_paid:
        return None
    lock_order(order)
    refunds = order.env["sale.refund.order"].sudo()
    if refunds.search([("sale_order_id", "=", order.id), ("state", "=", "fail")], limit=1):
        return None
    for line in order.line_ids:
        if not line.detail_state:
            line.detail_state = "cancel"  # never submitted: it will not be delivered
    amount = refundable_fen(order)
    if amount <= 0:
        return None
    refund, result = start_refund(order, amount)
    create_api_log(log_title="已取消订单退款", log_role="微信", log=result)
    return refund


def settle_order(order: Any, give_up_before: datetime | None = None) -> None:
    """Ask the relay how each waiting unit of a paid order fared, and settle it.

    A unit with a dish ordered gets its pick code and phone and its owner a pick-up notice,
    even when another dish of its job failed: a unit that is handed over is never also
    refunded. A unit with nothing ordered and a dish failed (or an empty item list) is handed
    to ``order_fail_push`` (refund or coupon back, once). A unit the relay has no final
    answer for, or answers for in a form it does not document, keeps waiting; unless it was
    submitted before ``give_up_before`` (the reconciler's give-up time), then it is failed
    too, so that no payment waits for ever on a relay that lost the job. Then the order's
    state follows from its units'.
    """
    lock_order(order)
    pick_type = "外带" if order.type == TAKE_AWAY else "堂食"
    for line in order.line_ids:
        if line.detail_state != "wait" or order.state not in ("paid", "pick"):
            continue
        if not line.uuid:
            order_fail_push(rec=line, sale_order_id=order)
            continue
        outcome = _relay_outcome(order, line)
        if outcome is None or not (outcome.ordered or outcome.failed):
            if give_up_before is not None and line.write_date < give_up_before:
                create_api_log(
                    log_title="放弃等待卡券后台下单结果",
                    log_role="卡券",
                    log={"order": order.name, "line": line.id, "uuid": line.uuid},
                )
                order_fail_push(rec=line, sale_order_id=order)
            continue
        if outcome.ordered:
            ordered = outcome.ordered[-1]
            pick_codes = [result["orderNumber"] for result in outcome.ordered]
            line.write(
                {
                    "phone": ordered["phone"],
                    "pick_code": ordered["orderNumber"],
                    "detail_state": "success",
                }
            )
            order.state = "pick"
            post_pick_message(
                openid=order.tuk_user_id.openid,
                store_name=order.store_name,
                out_trade_no=order.name,
                pick_code=str(pick_codes),
                pick_type=pick_type,
                create_date=(order.create_date + timedelta(hours=8)).strftime("%Y-%m-%d %H:%M:%S"),
                phone=ordered["phone"][-4:],
            )
        else:
            order_fail_push(rec=line, sale_order_id=order)
            line.result = outcome.kept
    detail_states = order.line_ids.mapped("detail_state")
    state = order.state
    if all(s == "fail" for s in detail_states):
        state = "fail"
    elif "success" in detail_states and "wait" not in detail_states:
        state = "done"
    # Rewriting an unchanged state would only make concurrent looks at the order conflict.
    if state != order.state:
        order.state = state


@dataclasses.dataclass(frozen=True)
class _JobOutcome:
    """What the relay reports of one unit's job."""

    ordered: list[dict[str, Any]]  # the decoded results of the dishes ordered, in order
    failed: bool  # a dish failed, or the job has no dish at all
    kept: Any = None  # what a failed unit keeps of the answer


def _relay_outcome(order: Any, line: Any) -> _JobOutcome | None:
    """The outcome of ``line``'s job at the relay; None when the relay gave no final answer."""
    try:
        res = services.relay(services.settings_of(order.env)).get_done_order(line.uuid)
    except ServiceError as error:
        # No usable answer: the unit keeps waiting for the next look.
        create_api_log(log_title="查询卡券后台下单结果", log_role="卡券", log=error)
        return None
    create_api_log(log_title="查询卡券后台下单结果", log_role="卡券", log=res)
    if res["d"]["code"] != 0:
        return None
    try:
        return _job_outcome(res)
    except (ValueError, TypeError, KeyError, AttributeError) as error:
        _logger.warning(
            "relay reply for unit %s of %s not understood: %r", line.id, order.name, error
        )
        create_api_log(
            log_title="卡券后台下单结果无法解析",
            log_role="卡券",
            log={"order": order.name, "uuid": line.uuid, "error": repr(error)},
        )
        return None


def _job_outcome(res: dict[str, Any]) -> _JobOutcome:
    """The outcome in a relay reply whose ``d.code`` is 0; ValueError (or another decoding
    error) for a reply that is not in the relay's documented form."""
    items = json.loads(res["d"]["data"])
    if not isinstance(items, list):
        raise ValueError(f"d.data is not an item list: {items!r}")
    if not items:
        return _JobOutcome(ordered=[], failed=True, kept=res)
    ordered = []
    failed = False
    for item in items:
        if item["code"] != 0:
            failed = True
        elif item["result"]:
            result = json.loads(item["result"])
            if (
                not isinstance(result, dict)
                or not isinstance(result.get("phone"), str)
                or not result.get("orderNumber")
            ):
                raise ValueError(f"an ordered dish without a pick code and phone: {result!r}")
            ordered.append(result)
    return _JobOutcome(ordered=ordered, failed=failed, kept=items)


STAFF_REASONS = {
    "CLOSED": "微信支付已关闭该退款，款项未退回，需人工处理",
    "ABNORMAL": "退款异常（如用户收款账户异常），需人工处理",
}


def settle_refund(refund: Any) -> str:
    """Bring a refund WeChat Pay has not completed to its end; what was done, in a few words.

    WeChat Pay is asked about it first. A refund it never accepted is sent again under the
    same ``out_refund_no`` (WeChat Pay refunds each number at most once); one it completed
    becomes "done"; one it closed or reports abnormal is marked for staff with the reason.
    """
    order = refund.sale_order_id
    if order:
        lock_order(order)
    refund.env.cr.execute("SELECT id FROM sale_refund_order WHERE id = %s FOR UPDATE", [refund.id])
    if refund.needs_staff or not (refund.state == "draft" or refund.wechat_status == "CLOSED"):
        return ""
    reply = wx_api_refund_query(refund.name)
    if reply is None:
        return "WeChat Pay could not be asked"
    if not reply:
        if not order or refund.state != "draft":
            return _for_staff(refund, "退款单没有对应的订单，需人工处理", "no order")
        return _send_again(refund, order)
    status = reply.get("status")
    record_refund_status(refund, reply.get("refund_id"), status)
    if status in STAFF_REASONS:
        return _for_staff(refund, STAFF_REASONS[status], status)
    return "done" if refund.state == "done" else str(status or "no status").lower()


def _send_again(refund: Any, order: Any) -> str:
    amount = refund.amount_fen or fen_of(refund.amount)
    try:
        env = http.request.env
        app = env["api.config"].sudo().search([("name", "=", "wxapi")], limit=1)
        reply = services.wechat_pay(services.settings_of(env), app.app_id or "").refund(
            out_refund_no=refund.name,
            refund=amount,
            total=fen_of(order.amount),
            out_trade_no=order.name,
            transaction_id=order.transaction_id or None,
        )
    except ServiceRefused as error:
        refund.state = "fail"
        return _for_staff(refund, f"微信支付拒绝退款：{error.reason}", "refused: " + error.reason)
    except (ServiceError, ValueError) as error:
        _logger.warning("refund %s sent again, no answer: %s", refund.name, error)
        return "sent again, no answer yet"
    record_refund_status(refund, reply.get("refund_id"), reply.get("status"))
    return "sent again"


def _for_staff(refund: Any, reason: str, summary: str) -> str:
    refund.write({"needs_staff": True, "staff_reason": reason})
    return "for staff: " + summary
