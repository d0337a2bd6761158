"""The ledger of orders settled by the shop's own routes: pay results over HTTP, the relay's
outcomes and WeChat Pay's refunds, as the simulators give them."""

from __future__ import annotations

import time
from typing import Any

from tests.controllers.test_order_pay_result import make_order, pay_at_wechat, poll, world
from vantorel_host.addon.ledger import compute_ledger
from vantorel_simulators import relay as outcomes

__all__ = ["world"]  # the fixture, shared with the pay-result tests


def ledger_of(shop: Any) -> Any:
    with shop.env() as env:
        return compute_ledger(env)


def wait_for_refunds_done(shop: Any, count: int, timeout: float = 5.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with shop.env() as env:
            if env["sale.refund.order"].search_count([("state", "=", "done")]) >= count:
                return
        time.sleep(0.05)
    raise AssertionError(f"fewer than {count} refunds done in {timeout}s")


def test_delivered_failed_and_pending_units_balance(shop: Any, world: dict[str, Any]) -> None:
    relay = shop.sims.relay.app
    settled = make_order(
        shop,
        world,
        [
            {"price": 12.0, "uuid": "j1"},
            {"price": 8.0, "uuid": "j2"},
            {"uuid": "j3"},  # a coupon unit: no money
        ],
    )
    pay_at_wechat(shop, settled)
    relay.set_outcome("j1", outcomes.ordered("A1", "13911112222"))
    relay.set_outcome("j2", outcomes.dish_failed())
    relay.set_outcome("j3", outcomes.dish_failed())

    waiting = make_order(shop, world, [{"price": 5.0, "uuid": "j4"}, {"price": 6.0, "uuid": "j5"}])
    pay_at_wechat(shop, waiting)
    relay.set_outcome("j4", outcomes.pending())
    relay.set_outcome("j5", outcomes.dish_failed())

    poll(shop, settled["id"])
    wait_for_refunds_done(shop, 1)
    shop.sims.pay.app.auto_refund_notify = False  # the next refund stays unreported
    poll(shop, waiting["id"])

    ledger = ledger_of(shop)
    assert ledger.breaches == ()
    assert ledger.total.as_dict() == {
        "paid_fen": 2000 + 1100,
        "delivered_fen": 1200,
        "refunded_fen": 800,
        "refunding_fen": 600,
        "outstanding_fen": 500,
        "outstanding_orders": [{"name": waiting["name"], "fen": 500}],
        "refunding_orders": [{"name": waiting["name"], "fen": 600}],
    }
    # WeChat Pay gave back exactly what the ledger counts as refunded and refunding
    assert sorted(r.refund for r in shop.sims.pay.app.refunds.values()) == [600, 800]

    relay.set_outcome("j4", outcomes.ordered("A4", "13911112222"))
    poll(shop, waiting["id"])
    assert ledger_of(shop).total.outstanding_fen == 0
