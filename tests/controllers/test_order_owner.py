"""An order answers only to its owner: the order detail, the payment check and the pay result
need the owner's token; anyone else's order is answered as an order that does not exist."""

from __future__ import annotations

import json
from typing import Any

import pytest

from vantorel_host import demo_data as demo
from vantorel_simulators import relay as outcomes

NOT_LOGGED_IN = {"code": 400, "message": "用户未登录"}
NO_SUCH_ORDER = "987654"
ROUTES = ["/api/post_sale_order_list_line", "/api/post_order_is_paid", "/api/post_pay_result"]


@pytest.fixture
def order(shop: Any) -> dict[str, Any]:
    """A paid order of user A with a waiting unit the relay has ordered and a unit without a
    job (which a poll would refund); user B exists as well."""
    with shop.env() as env:
        env["api.config"].create(
            {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
        )
        owner = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-owner"})
        env["tuk.user"].create({"name": "B", "openid": "o-b", "token": "tok-stranger"})
        dish = env["tuk.product"].create({"name": "米饭", "link_id": "1001"})
        order = env["sale.order"].create(
            {"tuk_user_id": owner.id, "state": "paid", "is_paid": True, "phone": "13912345678"}
        )
        for uuid in ("job-1", False):
            env["sale.order.line"].create(
                {
                    "sale_order_id": order.id,
                    "product_id": dish.id,
                    "quantity": 1,
                    "unit_price": 9.5,
                    "detail_state": "wait",
                    "uuid": uuid,
                }
            )
        order_id = order.id
    shop.sims.relay.app.set_outcome("job-1", outcomes.ordered("A1024", "13900001234"))
    return {"id": str(order_id)}


def snapshot(shop: Any) -> Any:
    """Every record a poll or a check could change."""
    with shop.env() as env:
        orders = env["sale.order"].search([])
        lines = env["sale.order.line"].search([])
        return (
            [(o.state, o.is_paid) for o in orders],
            [(line.detail_state, line.pick_code, line.phone) for line in lines],
            env["sale.refund.order"].search_count([]),
        )


def outside_calls(shop: Any) -> list[str]:
    return [f"{name} {r.path}" for name, served in shop.sims for r in served.app.received]


@pytest.mark.parametrize("route", ROUTES)
def test_a_strangers_order_is_answered_as_no_order(
    shop: Any, order: dict[str, Any], route: str
) -> None:
    before = snapshot(shop)

    stranger = shop.post(route, data={"order_id": order["id"], "token": "tok-stranger"})
    nothing = shop.post(route, data={"order_id": NO_SUCH_ORDER, "token": "tok-stranger"})

    assert (stranger.status_code, stranger.content) == (nothing.status_code, nothing.content)
    assert b"13912345678" not in stranger.content
    assert snapshot(shop) == before
    assert outside_calls(shop) == []


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("token", [None, "", "tok-nobody"])
def test_no_token_or_an_unknown_one_is_refused(
    shop: Any, order: dict[str, Any], route: str, token: str | None
) -> None:
    before = snapshot(shop)
    form = {"order_id": order["id"]}
    if token is not None:
        form["token"] = token

    reply = shop.call(route, data=form)

    expected = {"data": NOT_LOGGED_IN} if route == "/api/post_pay_result" else NOT_LOGGED_IN
    assert reply == expected
    assert snapshot(shop) == before
    assert outside_calls(shop) == []


def test_the_owner_is_answered(shop: Any, order: dict[str, Any]) -> None:
    form = {"order_id": order["id"], "token": "tok-owner"}

    detail = shop.call("/api/post_sale_order_list_line", data=form)
    paid = shop.call("/api/post_order_is_paid", data=form)
    result = shop.call("/api/post_pay_result", data=form)["data"]

    assert (detail["message"], detail["data"]["phone"]) == ("订单已支付", "13912345678")
    assert paid == {"code": 200, "message": "success"}
    assert [line["detail_state"] for line in result["data"]] == ["success", "fail"]
    assert "relay /Core.asmx/TUK_Auto_GetDoneOrder" in outside_calls(shop)
    assert [r.path for r in shop.sims.pay.app.received] != []  # the unit without a job
