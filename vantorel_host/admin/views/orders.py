"""Orders: search, one order's whole story, and the staff's actions on it."""

from __future__ import annotations

import datetime
import decimal
from dataclasses import dataclass
from typing import Any

import werkzeug.wrappers

from vantorel_host.addon.helpers import refunds
from vantorel_host.addon.helpers.money import fen_of
from vantorel_host.addon.models.sale import LINE_STATES, ORDER_STATES
from vantorel_host.admin import masking, timefmt
from vantorel_host.admin.context import AdminRequest, Refusal
from vantorel_host.admin.pages import paged_search
from vantorel_host.admin.routes import AdminRoute, form_action
from vantorel_host.reconcile.passes import Reconciler

PAGE_SIZE = 20
LOG_ENTRIES = 50


def order_domain(
    number: str,
    phone: str,
    state: str,
    date_from: datetime.date | None,
    date_to: datetime.date | None,
) -> list[Any]:
    """The search of the order list; dates are days in the shop's time, both included."""
    domain: list[Any] = []
    if number:
        domain.append(("name", "ilike", number))
    if phone:
        domain.append(("phone", "ilike", phone))
    if state in dict(ORDER_STATES):
        domain.append(("state", "=", state))
    if date_from:
        domain.append(("create_date", ">=", timefmt.day_bounds_utc(date_from)[0]))
    if date_to:
        domain.append(("create_date", "<", timefmt.day_bounds_utc(date_to)[1]))
    return domain


def order_list(req: AdminRequest) -> werkzeug.wrappers.Response:
    args = req.args
    filters = {
        "number": args.get("number", "").strip()[:64],
        "phone": args.get("phone", "").strip()[:32],
        "state": args.get("state", ""),
        "date_from": args.get("date_from", ""),
        "date_to": args.get("date_to", ""),
    }
    domain = order_domain(
        filters["number"],
        filters["phone"],
        filters["state"],
        timefmt.parse_day(filters["date_from"]),
        timefmt.parse_day(filters["date_to"]),
    )
    orders = req.env["sale.order"].sudo()
    page, found = paged_search(orders, domain, args.get("page"), PAGE_SIZE)
    return req.render(
        "orders.html",
        orders=found,
        page=page,
        filters=filters,
        states=ORDER_STATES,
        state_names=dict(ORDER_STATES),
        query=page.query({k: v for k, v in filters.items() if v}),
    )


def order_logs(req: AdminRequest, order: Any) -> Any:
    """API log entries that name the order, by its number or by its id in a request."""
    names = [
        ("log", "ilike", order.name),
        ("log", "ilike", f'"order_id": "{order.id}"'),
        ("log", "ilike", f'"order_id": {order.id},'),
        ("log", "ilike", f'"order_id": {order.id}}}'),
    ]
    domain: list[Any] = ["|"] * (len(names) - 1) + names
    return req.env["api.log"].sudo().search(domain, limit=LOG_ENTRIES, order="id desc")


@dataclass(frozen=True)
class ActionField:
    name: str
    label: str
    required: bool = True
    placeholder: str = ""


@dataclass(frozen=True)
class Action:
    path: str
    label: str
    confirm: str = ""
    fields: tuple[ActionField, ...] = ()


def order_actions(req: AdminRequest, order: Any) -> list[Action]:
    """The actions this staff user may take on the order."""
    actions = [Action(f"/orders/{order.id}/reconcile", "立即对账此订单")]
    if req.is_manager and order.is_paid:
        actions.append(
            Action(
                f"/orders/{order.id}/refund",
                "退款未出餐的份数",
                confirm=f"为订单 {order.name} 退还未出餐份数的款项？",
            )
        )
        actions.append(
            Action(
                f"/orders/{order.id}/goodwill",
                "补偿退款",
                confirm=f"为订单 {order.name} 补偿退款？",
                fields=(
                    ActionField("amount", "金额（元）", placeholder="例如 5.00"),
                    ActionField("reason", "原因"),
                ),
            )
        )
    return actions


def order_detail(req: AdminRequest, order_id: int) -> werkzeug.wrappers.Response:
    order = req.env["sale.order"].sudo().browse(order_id).exists()
    if not order:
        return req.render("not_found.html", status=404, what="订单")
    refunds = req.env["sale.refund.order"].sudo().search([("sale_order_id", "=", order.id)])
    return req.render(
        "order.html",
        actions=order_actions(req, order),
        mask_tokens=masking.mask_tokens,
        order=order,
        lines=order.line_ids,
        refunds=refunds,
        logs=order_logs(req, order),
        state_names=dict(ORDER_STATES),
        line_state_names=dict(LINE_STATES),
    )


def _locked_order(req: AdminRequest, order_id: int) -> Any:
    order = req.env["sale.order"].sudo().browse(order_id).exists()
    if not order:
        raise Refusal("订单不存在")
    refunds.lock_order(order)
    order.invalidate_recordset()
    return order


def refund_undelivered(req: AdminRequest, order_id: int) -> werkzeug.wrappers.Response:
    """Refund what was paid and not delivered, by the customer route's own rules."""
    order = _locked_order(req, order_id)
    amount = refunds.refundable_fen(order)
    if amount <= 0:
        raise Refusal("订单不可退款")
    reason = f"{req.staff.name}: 退还未出餐的份数"
    refund, reply = refunds.start_refund(order, amount, reason=reason)
    req.audit("后台: 退款", f"订单 {order.name} 退款 {refund.name} {amount} 分: {reply['message']}")
    return req.redirect(f"/orders/{order.id}", notice=_refund_notice(refund, amount, reply))


def refund_goodwill(req: AdminRequest, order_id: int) -> werkzeug.wrappers.Response:
    """A manager's refund with a written reason, never more than paid and not yet refunded."""
    reason = req.form.get("reason", "").strip()[:500]
    if not reason:
        raise Refusal("请填写补偿退款的原因")
    amount = fen_of_text(req.form.get("amount", ""))
    if amount is None or amount <= 0:
        raise Refusal("请填写正确的金额，例如 5.00")
    order = _locked_order(req, order_id)
    if not order.is_paid:
        raise Refusal("订单未支付")
    remaining = fen_of(order.amount) - refunds.refunded_fen(order)
    if amount > remaining:
        raise Refusal(f"补偿金额不能超过已支付未退款的 {remaining / 100:.2f} 元")
    refund, reply = refunds.start_refund(
        order, amount, reason=f"{req.staff.name}: {reason}", goodwill=True
    )
    req.audit(
        "后台: 补偿退款",
        f"订单 {order.name} 退款 {refund.name} {amount} 分，原因：{reason}: {reply['message']}",
    )
    return req.redirect(f"/orders/{order.id}", notice=_refund_notice(refund, amount, reply))


def fen_of_text(text: str) -> int | None:
    """Whole fen of a yuan amount typed by staff ("5", "5.5", "5.50"); None when it is not one."""
    text = text.strip()
    if len(text) > 16:  # no amount a meal order refunds is that long
        return None
    try:
        value = decimal.Decimal(text)
        if not value.is_finite() or value != value.quantize(decimal.Decimal("0.01")):
            return None
    except decimal.InvalidOperation:
        return None
    return int(value * 100)


def _refund_notice(refund: Any, amount: int, reply: dict[str, Any]) -> str:
    if reply.get("code") == 200:
        return f"已提交退款 {refund.name}：{amount / 100:.2f} 元"
    return f"退款 {refund.name}（{amount / 100:.2f} 元）：{reply.get('message')}"


def _back_to_order(arguments: dict) -> str:
    return f"/orders/{arguments['order_id']}"


def reconcile_order(req: AdminRequest, order_id: int) -> werkzeug.wrappers.Response:
    """Run the reconciler on this order now; its steps take the order's locks themselves."""
    order = req.env["sale.order"].sudo().browse(order_id).exists()
    if not order:
        raise Refusal("订单不存在")
    name = order.name
    # The reconciler works in transactions of its own: end ours first, so that none of its
    # writes waits on (or, on SQLite, is refused for) a snapshot this request still holds.
    req.env.cr.commit()
    reconciler = Reconciler(req.env.cr.database, req.env.registry, req.settings)
    outcomes = reconciler.run_order(order_id)
    req.env.invalidate_all()
    req.audit("后台: 对账订单", f"订单 {name}: " + ("；".join(outcomes) or "无待处理事项"))
    notice = "；".join(outcomes) if outcomes else "此订单没有待处理的事项"
    return req.redirect(f"/orders/{order_id}", notice=notice)


ROUTES = [
    AdminRoute("/orders", order_list),
    AdminRoute("/orders/<int:order_id>", order_detail),
    form_action("/orders/<int:order_id>/refund", refund_undelivered, _back_to_order, "manager"),
    form_action("/orders/<int:order_id>/goodwill", refund_goodwill, _back_to_order, "manager"),
    form_action("/orders/<int:order_id>/reconcile", reconcile_order, _back_to_order),
]
