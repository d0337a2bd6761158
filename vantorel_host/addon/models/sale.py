"""Meal orders, their lines (one unit of a dish each) and refunds."""

from typing import Any

from vantorel_host.addon.helpers.money import fen_of, yuan_of
from vantorel_host.web.orm import api, fields, models

ORDER_STATES = [
    ("draft", "Created"),
    ("cancel", "Cancelled"),
    ("paid", "Paid"),
    ("pick", "Ready to pick"),
    ("done", "Done"),
    ("fail", "Failed"),
]
LINE_STATES = [
    ("wait", "Waiting"),
    ("success", "Ordered"),
    ("fail", "Failed"),
    ("cancel", "Cancelled"),
]
REFUND_STATES = [
    ("draft", "Requested"),  # sent to WeChat Pay (or its answer not known yet)
    ("done", "Refunded"),
    ("fail", "Not refunded"),  # refused or closed by WeChat Pay: no money went back
]
# What WeChat Pay reports of a refund (APIv3 ``status`` / ``refund_status``).
WECHAT_REFUND_STATUSES = [
    ("PROCESSING", "Processing"),
    ("SUCCESS", "Succeeded"),
    ("CLOSED", "Closed"),
    ("ABNORMAL", "Abnormal"),
]


def _assign_names(records: models.BaseModel, prefix: str) -> None:
    """Give new records a unique reference; it is also the merchant's number at WeChat Pay."""
    for record in records:
        if not record.name:
            record.name = f"{prefix}{record.create_date:%Y%m%d}{record.id:06d}"


class SaleOrder(models.Model):
    _name = "sale.order"
    _description = "Meal order"
    _order = "id desc"
    _sql_constraints = [("name_uniq", "unique(name)", "The order number must be unique.")]

    name = fields.Char(index=True, copy=False)
    amount = fields.Float(compute="_compute_totals", store=True, help="Total to pay, in yuan")
    number = fields.Integer(compute="_compute_totals", store=True, help="Number of units")
    state = fields.Selection(ORDER_STATES, default="draft", required=True, index=True)
    is_paid = fields.Boolean(default=False)
    pay_time = fields.Datetime()
    transaction_id = fields.Char()
    prepay_id = fields.Char()
    prepay_time = fields.Datetime(help="When WeChat Pay issued prepay_id (it lives 2 hours)")
    tuk_user_id = fields.Many2one("tuk.user", ondelete="set null", index=True)
    phone = fields.Char()
    type = fields.Char(help="'1' take-away, otherwise dine-in")
    store_name = fields.Char()
    store_code = fields.Char()
    store_address = fields.Char()
    store_phone = fields.Char()
    city_name = fields.Char()
    city_code = fields.Char()
    remark = fields.Text()
    line_ids = fields.One2many("sale.order.line", "sale_order_id")

    @api.depends("line_ids", "line_ids.total_price")
    def _compute_totals(self) -> None:
        for order in self:
            # Summed in whole fen: a float sum of prices would drift from what is charged.
            fen = sum(fen_of(total) for total in order.line_ids.mapped("total_price"))
            order.amount = yuan_of(fen)
            order.number = len(order.line_ids)

    @api.model_create_multi
    def create(self, vals_list: list[dict[str, Any]]) -> models.BaseModel:
        orders = super().create(vals_list)
        _assign_names(orders, "SO")
        return orders


class SaleOrderLine(models.Model):
    _name = "sale.order.line"
    _description = "One unit of a dish in a meal order"

    sale_order_id = fields.Many2one("sale.order", ondelete="cascade", index=True, required=True)
    product_id = fields.Many2one("tuk.product", ondelete="restrict")
    coupon_ids = fields.Many2many(
        "tuk.coupon", "sale_order_line_coupon_rel", "line_id", "coupon_id"
    )
    quantity = fields.Integer(default=1)
    unit_price = fields.Float()
    total_price = fields.Float(compute="_compute_total_price", store=True)
    pick_code = fields.Char()
    phone = fields.Char()
    detail_state = fields.Selection(LINE_STATES, index=True)
    uuid = fields.Char(help="The relay's job id of this unit's automatic order")
    result = fields.Text(help="What the relay answered when the unit failed")
    refund_id = fields.Many2one("sale.refund.order", ondelete="set null")

    @api.depends("quantity", "unit_price")
    def _compute_total_price(self) -> None:
        for line in self:
            line.total_price = line.quantity * line.unit_price


class SaleRefundOrder(models.Model):
    _name = "sale.refund.order"
    _description = "Refund of a meal order, in full or of one unit"
    _order = "id desc"
    _sql_constraints = [("name_uniq", "unique(name)", "The refund number must be unique.")]

    name = fields.Char(index=True, copy=False)
    state = fields.Selection(REFUND_STATES, default="draft", required=True)
    sale_order_id = fields.Many2one("sale.order", ondelete="set null", index=True)
    tuk_user_id = fields.Many2one("tuk.user", ondelete="set null")
    amount = fields.Float(help="Refunded amount in yuan (amount_fen / 100)")
    amount_fen = fields.Integer(help="Refunded amount in fen, as requested from WeChat Pay")
    wechat_refund_id = fields.Char(index=True, help="WeChat Pay's refund_id")
    goodwill = fields.Boolean(
        help="A manager's refund beyond the undelivered units, capped by what was paid"
    )
    reason = fields.Text(help="Why staff made this refund, and who")
    wechat_status = fields.Selection(
        WECHAT_REFUND_STATUSES, help="The refund's status as WeChat Pay last reported it"
    )
    needs_staff = fields.Boolean(
        default=False, index=True, help="WeChat Pay closed the refund or reports it abnormal"
    )
    staff_reason = fields.Text(help="Why staff must look at this refund")

    @api.model_create_multi
    def create(self, vals_list: list[dict[str, Any]]) -> models.BaseModel:
        refunds = super().create(vals_list)
        _assign_names(refunds, "RF")
        return refunds
