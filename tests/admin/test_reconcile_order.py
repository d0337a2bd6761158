"""Staff reconcile one order now: the reconciler's steps, without waiting out its grace periods."""

from __future__ import annotations

from tests.admin.conftest import paid_order
from tests.reconcile.test_passes import (  # noqa: F401
    new_order,
    pay,
    read,
    start_payment,
    world,
)
from vantorel_simulators import relay as outcomes


def test_a_lost_payment_is_found_and_the_order_placed_at_once(shop, world, clerk):  # noqa: F811
    order = new_order(shop, world)
    start_payment(shop, order)
    pay(shop, order, lose_notification=True)
    assert read(shop, order)["is_paid"] is False

    reply = clerk.post(f"/orders/{order['id']}/reconcile")

    notice = reply.text.split("notice")[1][:300] if "notice" in reply.text else reply.text[:300]
    assert "对账查询支付: paid" in reply.text and "对账补下单: placed" in reply.text, notice
    assert "对账补下单: placed" in reply.text
    after = read(shop, order)
    assert after["is_paid"] is True and after["state"] != "draft"
    submissions = len(shop.sims.ordering.app.jobs)
    again = clerk.post(f"/orders/{order['id']}/reconcile")
    notice = again.text.split('role="status">')[1].split("</p>")[0]
    assert "对账补下单" not in notice and "对账查询支付" not in notice
    assert len(shop.sims.ordering.app.jobs) == submissions
    with shop.env() as env:
        audit = env["api.log"].search([("log_title", "=", "后台: 对账订单")], order="id")
        assert audit.mapped("log_role") == ["后台:clerk1", "后台:clerk1"]


def test_an_unpaid_order_is_not_expired_before_its_time(shop, world, clerk):  # noqa: F811
    order = new_order(shop, world)
    start_payment(shop, order)
    reply = clerk.post(f"/orders/{order['id']}/reconcile")
    assert "对账查询支付: not paid" in reply.text
    assert read(shop, order)["state"] == "draft" and shop.sims.pay.app.closed == []


def test_an_order_whose_relay_reply_is_unreadable_is_reconciled_without_an_error(
    shop, clerk, wechat_app
):
    order_id = paid_order(shop, states=("wait",))
    with shop.env() as env:
        env["sale.order"].browse(order_id).line_ids.write({"uuid": "job-x"})
    shop.sims.relay.app.set_outcome("job-x", outcomes.Outcome(code=0, msg="成功", items=None))

    reply = clerk.post(f"/orders/{order_id}/reconcile")

    assert reply.status_code == 200
    assert "对账查询下单结果: still waiting (1 units)" in reply.text
    assert shop.sims.pay.app.refunds == {}
