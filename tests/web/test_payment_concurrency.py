"""One payment notification delivered 20 times at once to two server processes on PostgreSQL.

WeChat Pay repeats a notification until it is acknowledged, and may deliver it several times
at once. Every delivery must be acknowledged (a 500 would make WeChat Pay try again and again),
while the payment is recorded once and the order submitted once, even though the deliveries
and the front end's state changes conflict with one another in the database.
"""

from __future__ import annotations

import json
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import requests

from tests.web.test_serve import pg_settings, start_server  # noqa: F401 - fixtures
from vantorel_host.shop import build_registry
from vantorel_host.web.orm import Environment, connect

DELIVERIES = 20
STATE_CHANGES = 3
AUTO_ORDER_PATH = "/tukautoorder.aspx"
DETAIL_PATH = "/Core.asmx/TUK_Auto_UpdateOrderDetail"


def seed_order(db_url: str) -> dict[str, Any]:
    """A user and their draft order of two 1-yuan units."""
    registry = build_registry()
    db = connect(db_url)
    try:
        with db.cursor() as cr:
            env = Environment(cr, registry)
            user = env["tuk.user"].create(
                {"name": "买家", "openid": "o-buyer-0001", "token": "tok-buyer"}
            )
            product = env["tuk.product"].create(
                {"name": "汉堡", "link_id": "1001", "unit_price": 1.0}
            )
            order = env["sale.order"].create(
                {
                    "tuk_user_id": user.id,
                    "type": "1",
                    "store_name": "王家港大润发",
                    "store_code": "QG1298",
                    "line_ids": [
                        (0, 0, {"product_id": product.id, "unit_price": 1.0}) for _ in "ab"
                    ],
                }
            )
            return {"id": order.id, "name": order.name}
    finally:
        db.close()


def read_order(db_url: str, order_id: int) -> dict[str, Any]:
    registry = build_registry()
    db = connect(db_url)
    try:
        with db.cursor() as cr:
            env = Environment(cr, registry)
            order = env["sale.order"].browse(order_id)
            return {
                "state": order.state,
                "is_paid": order.is_paid,
                "transaction_id": order.transaction_id,
                "lines": order.line_ids.mapped("detail_state"),
                "notification_logs": env["api.log"].search_count(
                    [("log_title", "=", "微信支付回调")]
                ),
            }
    finally:
        db.close()


def test_concurrent_deliveries_of_one_notification_pay_and_submit_once(
    pg_settings: Any,  # noqa: F811
    start_server: Any,  # noqa: F811
    sims: Any,
) -> None:
    order = seed_order(pg_settings.database_url)
    server = start_server(pg_settings, "--workers", "2", "--threads", "8", workers=2)
    start = requests.post(
        server.url + "/api/wechat_jsapi_payment",
        json={"token": "tok-buyer", "order_id": order["id"]},
        timeout=30,
    )
    assert start.json()["code"] == 200
    body, headers = sims.pay.app.payment_notification(order["name"])
    form = {"order_id": str(order["id"])}

    def deliver(_: int) -> requests.Response:
        return requests.post(
            server.url + "/api/wechat_pay_notify", data=body, headers=headers, timeout=120
        )

    def change_state(_: int) -> requests.Response:
        return requests.post(
            server.url + "/api/post_change_sale_order_state", data=form, timeout=120
        )

    with ThreadPoolExecutor(DELIVERIES + STATE_CHANGES) as pool:
        deliveries = [pool.submit(deliver, n) for n in range(DELIVERIES)]
        changes = [pool.submit(change_state, n) for n in range(STATE_CHANGES)]
        delivered = [future.result() for future in deliveries]
        changed = [future.result() for future in changes]

    statuses = [reply.status_code for reply in delivered + changed]
    assert [s for s in statuses if not 200 <= s < 300] == [], server.log()
    assert {reply.content for reply in delivered} == {
        json.dumps({"code": "SUCCESS", "message": "成功"}).encode()
    }
    placed = [reply.json() for reply in changed if reply.json()]
    assert placed == [{"code": 200, "state": "paid", "message": "success"}]

    after = read_order(pg_settings.database_url, order["id"])
    transaction = sims.pay.app.transactions[order["name"]]
    assert (after["is_paid"], after["transaction_id"]) == (True, transaction.transaction_id)
    assert (after["state"], after["lines"]) == ("paid", ["wait", "wait"])
    # Submitted once: one auto-order and one order detail per unit.
    assert len(sims.ordering.app.requests_to(AUTO_ORDER_PATH)) == 2
    assert len(sims.relay.app.requests_to(DETAIL_PATH)) == 2
    # Each delivery is logged once, whatever attempts its request took.
    assert after["notification_logs"] == DELIVERIES
