"""Staff refunds: the undelivered units by the customer route's rules, and a manager's goodwill."""

from __future__ import annotations

from tests.admin.conftest import paid_order
from vantorel_host.addon.helpers.ordering import order_fail_push
from vantorel_host.addon.ledger import compute_ledger
from vantorel_host.reconcile.jobs import run_job


def _refunds(shop, order_id):
    with shop.env() as env:
        refunds = env["sale.refund.order"].search([("sale_order_id", "=", order_id)], order="id")
        return [(r.amount_fen, r.goodwill, r.reason) for r in refunds]


def _wechat_refunds(shop):
    return [r for r in shop.sims.pay.app.refunds.values()]


def test_a_manager_refunds_the_failed_unit_once(shop, manager, wechat_app):
    order_id = paid_order(shop)
    reply = manager.post(f"/orders/{order_id}/refund")
    assert "已提交退款" in reply.text and "12.50" in reply.text
    assert _refunds(shop, order_id) == [(1250, False, "boss: 退还未出餐的份数")]
    again = manager.post(f"/orders/{order_id}/refund")
    assert "订单不可退款" in again.text
    assert len(_refunds(shop, order_id)) == 1 and len(_wechat_refunds(shop)) == 1
    with shop.env() as env:
        audit = env["api.log"].search([("log_title", "=", "后台: 退款")])
        assert audit.log_role == "后台:boss"


def test_nothing_is_refunded_of_a_delivered_or_unpaid_order(shop, manager, wechat_app):
    delivered = paid_order(shop, states=("success",))
    with shop.env() as env:
        unpaid = env["sale.order"].create({"phone": "1", "state": "draft"}).id
    for order_id in (delivered, unpaid):
        assert "订单不可退款" in manager.post(f"/orders/{order_id}/refund").text
    assert _refunds(shop, delivered) == [] and _wechat_refunds(shop) == []


def test_a_goodwill_refund_needs_a_reason_and_stays_within_what_was_paid(shop, manager, wechat_app):
    order_id = paid_order(shop)
    cases = [
        ({"amount": "5.00", "reason": ""}, "请填写补偿退款的原因"),
        ({"amount": "abc", "reason": "late"}, "请填写正确的金额"),
        ({"amount": "0.001", "reason": "late"}, "请填写正确的金额"),
        ({"amount": "-1", "reason": "late"}, "请填写正确的金额"),
        ({"amount": "9" * 27, "reason": "late"}, "请填写正确的金额"),
        ({"amount": "1e26", "reason": "late"}, "请填写正确的金额"),
        ({"amount": "25.01", "reason": "late"}, "补偿金额不能超过已支付未退款的 25.00 元"),
    ]
    for form, message in cases:
        assert message in manager.post(f"/orders/{order_id}/goodwill", form).text
    assert _refunds(shop, order_id) == []

    manager.post(f"/orders/{order_id}/refund")
    capped = manager.post(f"/orders/{order_id}/goodwill", {"amount": "13", "reason": "late"})
    assert "不能超过已支付未退款的 12.50 元" in capped.text
    manager.post(f"/orders/{order_id}/goodwill", {"amount": "5", "reason": "cold soup"})
    assert _refunds(shop, order_id) == [
        (1250, False, "boss: 退还未出餐的份数"),
        (500, True, "boss: cold soup"),
    ]
    with shop.env() as env:
        ledger = compute_ledger(env)
    assert ledger.breaches == () and ledger.total.outstanding_fen == 0


def test_a_goodwill_refund_does_not_shrink_the_refund_of_a_unit_that_fails_later(
    shop, manager, wechat_app
):
    order_id = paid_order(shop, states=("success", "wait"))
    assert (
        "已提交退款"
        in manager.post(f"/orders/{order_id}/goodwill", {"amount": "5", "reason": "late"}).text
    )

    def fail_the_waiting_unit(env):
        order = env["sale.order"].browse(order_id)
        [waiting] = order.line_ids.filtered(lambda line: line.detail_state == "wait")
        order_fail_push(rec=waiting, sale_order_id=order)

    run_job(shop.db, shop.registry, fail_the_waiting_unit, shop.settings)

    assert [(amount, goodwill) for amount, goodwill, _ in _refunds(shop, order_id)] == [
        (500, True),
        (1250, False),
    ]
    assert sorted(r.refund for r in _wechat_refunds(shop)) == [500, 1250]
    with shop.env() as env:
        ledger = compute_ledger(env)
    assert ledger.breaches == () and ledger.total.outstanding_fen == 0
    # Everything paid and not delivered has gone back: nothing more to refund.
    assert "订单不可退款" in manager.post(f"/orders/{order_id}/refund").text


def test_a_goodwill_reason_the_database_cannot_hold_is_refused_before_money_moves(
    shop, manager, wechat_app
):
    order_id = paid_order(shop)
    reply = manager.post(f"/orders/{order_id}/goodwill", {"amount": "5", "reason": "cold\x00soup"})
    assert reply.status_code == 400
    assert _refunds(shop, order_id) == [] and _wechat_refunds(shop) == []
