"""The whole customer journey of ``make demo``, against a shop of the test's own."""

from __future__ import annotations

from vantorel_host.demo import Journey


def test_customer_journey_from_login_to_pick_up_notice(shop):
    sims = shop.sims
    shop.ready_for_demo_journey()
    lines: list[str] = []

    Journey(shop.url, sims.wechat.url, say=lines.append, poll_seconds=30).run()

    routes = [line.split()[0] for line in lines]
    assert routes[:4] == [
        "/api/post_user_login",
        "/api/post_user_info",
        "/api/post_keyword_config",
        "/api/post_exchange_coupon",
    ]
    assert routes[-2] == "/api/post_pay_result" and "state done" in lines[-2]
    with shop.env() as env:
        order = env["sale.order"].search([], limit=1)
        assert order.state == "done" and order.is_paid
        assert sorted(order.line_ids.mapped("detail_state")) == ["success", "success"]
        assert [c.state for c in order.line_ids.coupon_ids] == ["done"]
    assert len(sims.wechat.app.template_messages) == 2
