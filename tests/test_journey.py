"""The whole customer journey of ``make demo``, against a shop of the test's own."""

from __future__ import annotations

from vantorel_host.addon.seed import seed_demo
from vantorel_host.demo import Journey
from vantorel_simulators.suite import seed_demo_logins


def test_customer_journey_from_login_to_pick_up_notice(shop):
    sims = shop.sims
    with shop.env() as env:
        seed_demo(env)
    seed_demo_logins(sims.wechat.app)
    sims.pay.app.auto_pay_after = 0.2
    sims.relay.app.default_pending_polls = 1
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
