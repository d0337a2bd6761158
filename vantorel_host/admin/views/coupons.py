"""Coupons: issue a batch and download its codes, search by code or owner, void an unused one."""

from __future__ import annotations

from typing import Any

import werkzeug.wrappers

from vantorel_host.addon.helpers import coupons as coupon_batches
from vantorel_host.addon.models.user import COUPON_STATES
from vantorel_host.admin import timefmt
from vantorel_host.admin.context import AdminRequest, Refusal
from vantorel_host.admin.pages import paged_search
from vantorel_host.admin.routes import AdminRoute, form_action

PAGE_SIZE = 50
# Coupons that nobody has used: still at the shop, or in a wallet and not yet on an order.
VOIDABLE = ("draft", "exchange")


def coupon_list(req: AdminRequest) -> werkzeug.wrappers.Response:
    args = req.args
    code = args.get("code", "").strip()[:64]
    owner = args.get("owner", "").strip()[:64]
    batch = args.get("batch", "").strip()[:64]
    domain: list[Any] = []
    if code:
        domain.append(("code", "ilike", code))
    if batch:
        domain.append(("batch", "=", batch))
    if owner:
        users = (
            req.env["tuk.user"]
            .sudo()
            .search(
                [
                    "|",
                    "|",
                    ("name", "ilike", owner),
                    ("phone", "ilike", owner),
                    ("openid", "=", owner),
                ]
            )
        )
        domain.append(("tuk_user_id", "in", users.ids))
    coupons = req.env["tuk.coupon"].sudo()
    page, found = paged_search(coupons, domain, args.get("page"), PAGE_SIZE)
    batches = coupons.read_group([("batch", "!=", False)], ["batch"], ["batch"])
    products = req.env["tuk.product"].sudo().search([], order="name, id")
    filters = {"code": code, "owner": owner, "batch": batch}
    return req.render(
        "coupons.html",
        coupons=found,
        page=page,
        filters=filters,
        query=page.query({k: v for k, v in filters.items() if v}),
        batches=sorted(batches, key=lambda group: group["batch"], reverse=True)[:20],
        products=products,
        state_names=dict(COUPON_STATES),
        voidable=VOIDABLE,
    )


def issue(req: AdminRequest) -> werkzeug.wrappers.Response:
    form = req.form
    try:
        product_id = int(form.get("product_id", ""))
        count = int(form.get("count", ""))
    except ValueError:
        raise Refusal("请选择商品并填写数量") from None
    start = timefmt.parse_day(form.get("start_date"))
    end = timefmt.parse_day(form.get("end_date"))
    try:
        issued = coupon_batches.issue_batch(req.env, product_id, count, start, end)
    except coupon_batches.CouponBatchError as error:
        raise Refusal(str(error)) from None
    batch = issued[0].batch
    req.audit(
        "后台: 发放优惠券",
        f"批次 {batch}: 商品 {product_id} × {count}，有效期 {start or '-'} 至 {end or '-'}",
    )
    return req.redirect(f"/coupons?batch={batch}", notice=f"已发放批次 {batch}，共 {count} 张")


def batch_csv(req: AdminRequest, batch: str) -> werkzeug.wrappers.Response:
    coupons = req.env["tuk.coupon"].sudo().search([("batch", "=", batch)], order="id")
    if not coupons:
        return req.render("not_found.html", status=404, what="批次")
    req.audit("后台: 下载券码", f"批次 {batch}，{len(coupons)} 张")
    return werkzeug.wrappers.Response(
        coupon_batches.batch_csv(coupons),
        content_type="text/csv; charset=utf-8",
        headers={"Content-Disposition": f'attachment; filename="coupons-{batch}.csv"'},
    )


def void(req: AdminRequest, coupon_id: int) -> werkzeug.wrappers.Response:
    # Locked like every coupon step, so a customer's order cannot use it at the same moment.
    coupon = req.env["tuk.coupon"].sudo().browse(coupon_id).exists()
    if not coupon:
        raise Refusal("优惠券不存在")
    req.env.cr.execute("SELECT id FROM tuk_coupon WHERE id = %s FOR UPDATE", [coupon.id])
    coupon.invalidate_recordset()
    if coupon.state not in VOIDABLE:
        raise Refusal("只能作废未使用的优惠券")
    in_use = req.env["sale.order.line"].sudo().search_count([("coupon_ids", "in", coupon.ids)])
    if in_use:
        raise Refusal("优惠券已用于订单，不能作废")
    coupon.state = "void"
    req.audit("后台: 作废优惠券", f"券码 {coupon.code}")
    return req.redirect(f"/coupons?code={coupon.code}", notice=f"已作废 {coupon.code}")


ROUTES = [
    AdminRoute("/coupons", coupon_list),
    form_action("/coupons/issue", issue, "/coupons"),
    AdminRoute("/coupons/batches/<batch>.csv", batch_csv),
    form_action("/coupons/<int:coupon_id>/void", void, "/coupons"),
]
