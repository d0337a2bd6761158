"""On PostgreSQL, passes and customers acting on the same orders at the same moment: the
server's two workers each run a pass every fraction of a second, two more passes start
together, and every customer changes their order's state and polls its pay result; every
placement, refund and pick-up notice still happens exactly once, as the simulators record."""

from __future__ import annotations

import itertools
import threading
import time
from collections import Counter
from typing import Any

import pytest
import requests

from tests.reconcile.test_passes import ORDER_FIELDS
from tests.web import test_serve
from vantorel_host import demo_data as demo
from vantorel_host.config import Settings
from vantorel_host.reconcile import Reconciler
from vantorel_host.shop import build_registry
from vantorel_host.web.orm import Environment, connect
from vantorel_simulators import relay as outcomes

ORDERS = 6
PRICE = 12.5
FEN = 1250


def seed(db: Any) -> dict[str, Any]:
    registry = build_registry()
    with db.cursor() as cr:
        env = Environment(cr, registry)
        env["api.config"].create(
            {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
        )
        user = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-a"})
        dish = env["tuk.product"].create({"name": "米饭", "link_id": "1001", "unit_price": PRICE})
        coupons = [
            env["tuk.coupon"]
            .create(
                {
                    "code": f"C-{n}",
                    "state": "exchange",
                    "tuk_user_id": user.id,
                    "product_id": dish.id,
                }
            )
            .id
            for n in range(ORDERS)
        ]
    return {"dish": dish.id, "coupons": coupons}


def post(url: str, path: str, **kwargs: Any) -> Any:
    reply = requests.post(url + path, timeout=60, **kwargs)
    assert reply.status_code == 200, (path, reply.status_code, reply.text)
    return reply.json()


def new_paid_order(url: str, world: dict[str, Any], coupon: int) -> dict[str, Any]:
    """A paid unit and a coupon's unit; paid at WeChat Pay, the notification lost."""
    items = [
        {"coupon_id": [], "product_id": world["dish"], "num": 1, "unit_price": PRICE},
        {"coupon_id": [coupon], "product_id": world["dish"], "num": 1, "unit_price": PRICE},
    ]
    body = {
        **ORDER_FIELDS,
        "data": items,
    }
    created = post(url, "/api/create_sale_order", json=body)
    assert created["code"] == 200, created
    started = post(
        url, "/api/wechat_jsapi_payment", json={"token": "tok-a", "order_id": created["order_id"]}
    )
    assert started["code"] == 200, started
    return {"id": created["order_id"], "name": created["order_name"]}


def customer(url: str, order: dict[str, Any], start: threading.Barrier) -> None:
    form = {"order_id": str(order["id"]), "token": "tok-a"}
    start.wait()
    post(url, "/api/post_change_sale_order_state", data=form)
    for _ in range(6):
        post(url, "/api/post_pay_result", data=form)
        time.sleep(0.1)


def extra_pass(settings: Settings, start: threading.Barrier, reports: list[Any]) -> None:
    db = connect(settings.database_url)  # a host of its own: its own connections
    try:
        start.wait()
        reports.append(Reconciler(db, build_registry(), settings).run_pass())
    finally:
        db.close()


def settled(settings: Settings, orders: list[dict[str, Any]]) -> bool:
    db = connect(settings.database_url)
    try:
        with db.cursor() as cr:
            cr.execute(
                "SELECT COUNT(*) FROM sale_order WHERE id = ANY(%s) AND state IN ('done', 'fail')",
                [[o["id"] for o in orders]],
            )
            return cr.fetchone()[0] == len(orders)
    finally:
        db.close()


@pytest.mark.parametrize("backend", ["postgresql"], indirect=True)
def test_passes_and_customers_act_once(
    backend: str,
    make_database: Any,
    simulator_settings: Settings,
    sims: Any,
    tmp_path: Any,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    db = make_database(build_registry(), backend)
    world = seed(db)
    port = test_serve.free_port()
    monkeypatch.setattr(test_serve, "free_port", lambda: port)
    url = f"http://127.0.0.1:{port}"
    settings = simulator_settings.replace(
        database_url=db.url,
        wechat_pay_notify_url=url + "/api/wechat_pay_notify",
        wechat_refund_notify_url=url + "/api/wechat_refund_notify",
        reconcile_interval=0.3,
        reconcile_query_after=0,
        reconcile_place_after=0,
        reconcile_settle_after=0,
        reconcile_refund_after=0,
    )
    # each job of the relay: ordered at the second look, or its dish sold out, in turn
    turn = itertools.count()
    sims.relay.app.default_script = lambda uuid: (
        [outcomes.pending(), outcomes.ordered(*sims.relay.app.new_pick_code())]
        if next(turn) % 2 == 0
        else [outcomes.dish_failed()]
    )
    server = test_serve.ServerProcess(settings, tmp_path / "server.log", "--workers", "2")
    try:
        server.wait_until_serving(2)
        pay_sim = sims.pay.app
        pay_sim.lose_notifications = ORDERS
        orders = [new_paid_order(url, world, coupon) for coupon in world["coupons"]]
        for order in orders:
            pay_sim.simulate_payment(order["name"])
        assert len(pay_sim.lost) == ORDERS

        start = threading.Barrier(ORDERS + 2)
        reports: list[Any] = []
        threads = [threading.Thread(target=customer, args=(url, o, start)) for o in orders]
        threads += [
            threading.Thread(target=extra_pass, args=(settings, start, reports)) for _ in (1, 2)
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        deadline = time.monotonic() + 60
        while not settled(settings, orders):
            assert time.monotonic() < deadline, "orders not settled:\n" + server.log()
            time.sleep(0.3)
        time.sleep(1)  # a few more passes, which must find nothing more to do
    finally:
        server.stop()

    assert len(reports) == 2
    registry = build_registry()
    with db.cursor() as cr:
        env = Environment(cr, registry)
        records = env["sale.order"].browse([o["id"] for o in orders])
        lines = records.mapped("line_ids")
        states = set(lines.mapped("detail_state"))
        units = sorted(f"{line.sale_order_id.name}-{line.id}" for line in lines)
        ordered = len(lines.filtered(lambda line: line.detail_state == "success"))
        failed_paid = Counter(
            line.sale_order_id.name
            for line in lines
            if line.detail_state == "fail" and not line.coupon_ids
        )
        paid = {o.name: (o.is_paid, o.transaction_id) for o in records}
        refund_names = sorted(
            env["sale.refund.order"].search([("sale_order_id", "in", records.ids)]).mapped("name")
        )
    assert states == {"success", "fail"}
    # placed once: one auto order per unit
    placed = Counter(r.json["orderno"] for r in sims.ordering.app.requests_to("/tukautoorder.aspx"))
    assert (sorted(placed), set(placed.values())) == (units, {1})
    # paid once, as WeChat Pay reports it
    assert paid == {
        o["name"]: (True, pay_sim.transactions[o["name"]].transaction_id) for o in orders
    }
    # refunded once: each failed paid unit, never more
    assert sorted(pay_sim.refunds) == refund_names
    assert len(refund_names) == sum(failed_paid.values()) > 0
    assert {o["name"]: pay_sim.transactions[o["name"]].refunded for o in orders} == {
        o["name"]: FEN * failed_paid[o["name"]] for o in orders
    }
    # notified once: one pick-up notice per unit ordered
    notices = [m["data"]["keyword3"]["value"] for m in sims.wechat.app.template_messages]
    assert len(notices) == len(set(notices)) == ordered > 0
