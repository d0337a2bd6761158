"""OrderController's pay result over HTTP: relay queries per waiting line, pick codes, failed
units handed over, pick-up notices, the order's derived state, and concurrent polls."""

from __future__ import annotations

import datetime
import json
import threading
from typing import Any

import pytest

from vantorel_host.addon.clients import WechatPayClient
from vantorel_host import demo_data as demo
from vantorel_simulators import relay as outcomes

CREATED = datetime.datetime(2026, 5, 20, 3, 30, 15)  # naive UTC
CREATED_LOCAL = "2026-05-20 11:30:15"
RESULT_PATH = "/Core.asmx/TUK_Auto_GetDoneOrder"
REFUND_PATH = "/v3/refund/domestic/refunds"
QUERY_TITLE = "查询卡券后台下单结果"


def create(shop: Any, model: str, **vals: Any) -> int:
    with shop.env() as env:
        return env[model].create(vals).id


@pytest.fixture
def world(shop: Any) -> dict[str, Any]:
    """The WeChat app (for pick-up notices), a user and two dishes."""
    create(
        shop, "api.config", name="wxapi", app_id=demo.WECHAT_APP_ID, secret=demo.WECHAT_APP_SECRET
    )
    user = create(shop, "tuk.user", name="A", openid="o-a", token="tok-a")
    rice = create(shop, "tuk.product", name="米饭", link_id="1001", image="http://img.test/1.png")
    noodles = create(shop, "tuk.product", name="面条", link_id="1002")
    return {"user": user, "rice": rice, "noodles": noodles}


def make_order(
    shop: Any, world: dict[str, Any], lines: list[dict[str, Any]], state: str = "paid", **vals: Any
) -> dict[str, Any]:
    """An order in ``state``; each line is a unit paid by a coupon unless it has a price."""
    with shop.env() as env:
        order = env["sale.order"].create(
            {
                "tuk_user_id": world["user"],
                "state": state,
                "is_paid": state != "draft",
                "type": "1",
                "store_name": "人民广场店",
                "phone": "13912345678",
                **vals,
            }
        )
        line_ids = []
        for line in lines:
            line = dict(line)
            price = line.pop("price", 0.0)
            values = {
                "sale_order_id": order.id,
                "product_id": world["rice"],
                "quantity": 1,
                "unit_price": price,
                "detail_state": "wait",
            }
            values.update(line)
            if not price:
                coupon = env["tuk.coupon"].create({"state": "done", "tuk_user_id": world["user"]})
                values["coupon_ids"] = [(6, 0, [coupon.id])]
            line_ids.append(env["sale.order.line"].create(values).id)
        env.cr.execute("UPDATE sale_order SET create_date = %s WHERE id = %s", [CREATED, order.id])
        env.invalidate_all()
        return {"id": order.id, "name": order.name, "lines": line_ids}


def pay_at_wechat(shop: Any, order: dict[str, Any]) -> None:
    """The order is really paid at WeChat Pay, so that its units can be refunded."""
    with shop.env() as env:
        amount = env["sale.order"].browse(order["id"]).amount
    client = WechatPayClient.from_settings(shop.settings, demo.WECHAT_APP_ID)
    client.start_jsapi_order(
        description="点餐", amount=round(amount * 100), openid="o-a", out_trade_no=order["name"]
    )
    shop.sims.pay.app.simulate_payment(order["name"])
    transaction_id = shop.sims.pay.app.transactions[order["name"]].transaction_id
    with shop.env() as env:
        env["sale.order"].browse(order["id"]).write(
            {"is_paid": True, "transaction_id": transaction_id}
        )


def poll(shop: Any, order_id: Any) -> dict[str, Any]:
    reply = shop.call("/api/post_pay_result", data={"order_id": str(order_id), "token": "tok-a"})
    assert list(reply) == ["data"]
    return reply["data"]


def line_states(shop: Any, line_ids: list[int]) -> list[Any]:
    with shop.env() as env:
        return [env["sale.order.line"].browse(i).detail_state for i in line_ids]


def order_state(shop: Any, order_id: int) -> str:
    with shop.env() as env:
        return env["sale.order"].browse(order_id).state


def notices(shop: Any) -> list[str]:
    """The pick codes of each pick-up notice WeChat accepted."""
    return [m["data"]["keyword3"]["value"] for m in shop.sims.wechat.app.template_messages]


def relay_queries(shop: Any) -> list[str]:
    return [r.json["uuid"] for r in shop.sims.relay.app.requests_to(RESULT_PATH)]


ORDERED = outcomes.ordered("A1001", "13911112222")
UNREADABLE = outcomes.Outcome(code=0, msg="成功", items=None)  # d.data is empty text

STATE_MACHINE = {
    # name: (order state, lines as (uuid, relay outcome, line state before),
    #        line states after, order state after, pick codes of each notice)
    "ordered": ("paid", [("j1", ORDERED, "wait")], ["success"], "done", ["[A1001]"]),
    "ordered and pending": (
        "paid",
        [("j1", ORDERED, "wait"), ("j2", outcomes.pending(), "wait")],
        ["success", "wait"],
        "pick",
        ["[A1001]"],
    ),
    "pending": ("paid", [("j1", outcomes.pending(), "wait")], ["wait"], "paid", []),
    "unknown job": ("paid", [("j-unknown", None, "wait")], ["wait"], "paid", []),
    "no job id": ("paid", [(False, None, "wait")], ["fail"], "fail", []),
    "empty item list": ("paid", [("j1", outcomes.empty_items(), "wait")], ["fail"], "fail", []),
    "dish failed": ("paid", [("j1", outcomes.dish_failed(), "wait")], ["fail"], "fail", []),
    "failed and ordered": (
        "paid",
        [("j1", outcomes.dish_failed(), "wait"), ("j2", ORDERED, "wait")],
        ["fail", "success"],
        "done",
        ["[A1001]"],
    ),
    "ordered with an empty result": (
        "paid",
        [("j1", outcomes.items({"code": 0, "result": ""}), "wait")],
        ["wait"],
        "paid",
        [],
    ),
    "two dishes of one job": (
        "paid",
        [
            (
                "j1",
                outcomes.items(
                    outcomes.item_ordered("A1", "13900000001"),
                    outcomes.item_ordered("A2", "13900000002"),
                ),
                "wait",
            )
        ],
        ["success"],
        "done",
        ["[A1, A2]"],
    ),
    # A unit with a dish ordered is handed over, whatever else its job reports: never both
    # a pick code and its coupon back (or its price refunded).
    "ordered then failed in one job": (
        "paid",
        [
            (
                "j1",
                outcomes.items(outcomes.item_ordered("A1", "13900000001"), outcomes.item_failed()),
                "wait",
            )
        ],
        ["success"],
        "done",
        ["[A1]"],
    ),
    "failed then ordered in one job": (
        "paid",
        [
            (
                "j1",
                outcomes.items(outcomes.item_failed(), outcomes.item_ordered("A1", "13900000001")),
                "wait",
            )
        ],
        ["success"],
        "done",
        ["[A1]"],
    ),
    # Replies outside the relay's documented form settle nothing, and fail nothing else.
    "item list that is not JSON": (
        "paid",
        [("j1", outcomes.dish_failed(), "wait"), ("j2", UNREADABLE, "wait")],
        ["fail", "wait"],
        "paid",
        [],
    ),
    "ordered dish without a pick code": (
        "paid",
        [("j1", outcomes.items({"code": 0, "result": json.dumps({"phone": "139"})}), "wait")],
        ["wait"],
        "paid",
        [],
    ),
    "a waiting line of a picked order": (
        "pick",
        [("j0", None, "success"), ("j1", ORDERED, "wait")],
        ["success", "success"],
        "done",
        ["[A1001]"],
    ),
    "draft order": (
        "draft",
        [("j1", ORDERED, "wait"), (False, None, "wait")],
        ["wait", "wait"],
        "draft",
        [],
    ),
    "expired draft": ("cancel", [("j1", ORDERED, "cancel")], ["cancel"], "cancel", []),
    "settled order": (
        "done",
        [("j0", None, "success"), ("j1", None, "fail")],
        ["success", "fail"],
        "done",
        [],
    ),
    "no lines": ("paid", [], [], "fail", []),
}


@pytest.mark.parametrize(
    ("state", "lines", "states_after", "state_after", "pick_codes"),
    STATE_MACHINE.values(),
    ids=STATE_MACHINE.keys(),
)
def test_pay_result_state_machine(
    shop: Any,
    world: dict[str, Any],
    state: str,
    lines: list[tuple[Any, Any, str]],
    states_after: list[str],
    state_after: str,
    pick_codes: list[str],
) -> None:
    for uuid, outcome, _ in lines:
        if outcome is not None:
            shop.sims.relay.app.set_outcome(uuid, outcome)
    line_values = [{"uuid": uuid, "detail_state": before} for uuid, _, before in lines]
    order = make_order(shop, world, line_values, state=state)

    reply = poll(shop, order["id"])

    assert (reply["code"], reply["state"], reply["message"]) == (
        200,
        state_after,
        "返回订单详情成功",
    )
    assert [entry["detail_state"] for entry in reply["data"]] == states_after
    assert line_states(shop, order["lines"]) == states_after
    assert order_state(shop, order["id"]) == state_after
    assert notices(shop) == pick_codes
    examined = state in ("paid", "pick")
    assert relay_queries(shop) == [
        uuid for uuid, _, before in lines if examined and uuid and before == "wait"
    ]
    # A failed coupon unit gives its coupon back.
    with shop.env() as env:
        for line_id, after in zip(order["lines"], states_after, strict=True):
            coupon = env["sale.order.line"].browse(line_id).coupon_ids
            assert coupon.state == ("exchange" if after == "fail" and examined else "done")


def test_pay_result_reply_and_pick_up_notice(shop: Any, world: dict[str, Any]) -> None:
    shop.sims.relay.app.set_outcome("j1", ORDERED)
    shop.sims.relay.app.set_outcome("j2", outcomes.pending())
    order = make_order(
        shop,
        world,
        [{"uuid": "j1"}, {"uuid": "j2", "product_id": world["noodles"], "price": 12.5}],
    )
    with shop.env() as env:
        coupon_id = env["sale.order.line"].browse(order["lines"][0]).coupon_ids.id

    reply = shop.post("/api/post_pay_result", data={"order_id": str(order["id"]), "token": "tok-a"})

    entries = [
        {
            "product_name": "米饭",
            "image": "http://img.test/1.png",
            "pick_code": "A1001",
            "phone": "2222",
            "quantity": 1,
            "unit_price": 0.0,
            "total_price": 0.0,
            "product_id": world["rice"],
            "link_id": "1001",
            "coupon_id": [coupon_id],
            "detail_state": "success",
            "show_remark": "",
        },
        {
            "product_name": "面条",
            "image": False,
            "pick_code": False,
            "phone": "",
            "quantity": 1,
            "unit_price": 12.5,
            "total_price": 12.5,
            "product_id": world["noodles"],
            "link_id": "1002",
            "coupon_id": [],
            "detail_state": "wait",
            "show_remark": "",
        },
    ]
    expected = {
        "data": {"code": 200, "data": entries, "state": "pick", "message": "返回订单详情成功"}
    }
    assert reply.content == json.dumps(expected).encode()
    with shop.env() as env:
        line = env["sale.order.line"].browse(order["lines"][0])
        assert (line.phone, line.pick_code) == ("13911112222", "A1001")

    [message] = shop.sims.wechat.app.template_messages
    assert message["touser"] == "o-a"
    values = {key: item["value"] for key, item in message["data"].items()}
    assert values["keyword1"] == "人民广场店"
    assert values["keyword2"] == order["name"]
    assert values["keyword3"] == "[A1001]"
    assert values["keyword4"] == "外带"
    assert values["keyword5"] == CREATED_LOCAL
    assert values["remark"].endswith("2222")
    assert [e["role"] for e in shop.logs(QUERY_TITLE)] == ["卡券", "卡券"]

    # Once ordered, a line is never queried or notified again.
    poll(shop, order["id"])
    assert relay_queries(shop) == ["j1", "j2", "j2"]
    assert len(shop.sims.wechat.app.template_messages) == 1


@pytest.mark.parametrize(("order_type", "method"), [("1", "外带"), ("2", "堂食"), (False, "堂食")])
def test_pick_up_method_follows_the_order_type(
    shop: Any, world: dict[str, Any], order_type: Any, method: str
) -> None:
    shop.sims.relay.app.set_outcome("j1", ORDERED)
    order = make_order(shop, world, [{"uuid": "j1"}], type=order_type)
    poll(shop, order["id"])
    [message] = shop.sims.wechat.app.template_messages
    assert message["data"]["keyword4"]["value"] == method


@pytest.mark.parametrize(
    ("outcome", "kept"),
    [
        # the whole reply, decoded
        (outcomes.empty_items(), {"d": {"code": 0, "msg": "成功", "data": "[]"}}),
        # the item list
        (outcomes.dish_failed("售罄"), [outcomes.item_failed("售罄")]),
    ],
)
def test_a_failed_line_keeps_what_the_relay_answered(
    shop: Any, world: dict[str, Any], outcome: Any, kept: Any
) -> None:
    shop.sims.relay.app.set_outcome("j1", outcome)
    order = make_order(shop, world, [{"uuid": "j1"}])
    poll(shop, order["id"])
    with shop.env() as env:
        assert env["sale.order.line"].browse(order["lines"][0]).result == str(kept)


def test_a_failed_paid_unit_is_refunded_once(shop: Any, world: dict[str, Any]) -> None:
    shop.sims.pay.app.auto_refund_notify = False
    shop.sims.relay.app.set_outcome("j1", outcomes.dish_failed())
    shop.sims.relay.app.set_outcome("j2", outcomes.pending())
    order = make_order(shop, world, [{"uuid": "j1", "price": 12.5}, {"uuid": "j2", "price": 8.0}])
    pay_at_wechat(shop, order)

    first = poll(shop, order["id"])
    second = poll(shop, order["id"])

    assert [e["show_remark"] for e in first["data"]] == ["下单失败，退款处理中", ""]
    assert second["data"] == first["data"]
    assert first["state"] == second["state"] == "paid"
    [refund] = shop.sims.pay.app.refunds.values()
    assert (refund.out_trade_no, refund.refund) == (order["name"], 1250)
    with shop.env() as env:
        [refund_order] = env["sale.refund.order"].search([])
        assert refund_order.sale_order_id.id == order["id"]
    assert relay_queries(shop) == ["j1", "j2", "j2"]


@pytest.mark.parametrize(
    "job",
    [
        (outcomes.item_failed(), outcomes.item_ordered("A1", "13900000001")),
        (outcomes.item_ordered("A1", "13900000001"), outcomes.item_failed()),
    ],
    ids=["failed first", "ordered first"],
)
def test_a_paid_unit_with_a_pick_code_is_not_refunded(
    shop: Any, world: dict[str, Any], job: tuple[dict[str, Any], ...]
) -> None:
    shop.sims.pay.app.auto_refund_notify = False
    shop.sims.relay.app.set_outcome("j1", outcomes.items(*job))
    order = make_order(shop, world, [{"uuid": "j1", "price": 12.5}])
    pay_at_wechat(shop, order)

    [entry] = poll(shop, order["id"])["data"]

    assert (entry["detail_state"], entry["pick_code"], entry["show_remark"]) == (
        "success",
        "A1",
        "",
    )
    assert notices(shop) == ["[A1]"]
    assert shop.sims.pay.app.refunds == {}
    with shop.env() as env:
        assert env["sale.refund.order"].search_count([]) == 0


def test_an_unreadable_reply_for_one_unit_keeps_the_refund_of_another(
    shop: Any, world: dict[str, Any]
) -> None:
    """The failed unit's refund reaches WeChat Pay within the request: the request must
    commit its record, not fail on the other unit's reply and roll it back."""
    shop.sims.pay.app.auto_refund_notify = False
    shop.sims.relay.app.set_outcome("j1", outcomes.dish_failed())
    shop.sims.relay.app.set_outcome("j2", UNREADABLE)
    order = make_order(shop, world, [{"uuid": "j1", "price": 12.5}, {"uuid": "j2", "price": 8.0}])
    pay_at_wechat(shop, order)

    reply = poll(shop, order["id"])

    assert [e["detail_state"] for e in reply["data"]] == ["fail", "wait"]
    [refund] = shop.sims.pay.app.refunds.values()
    assert (refund.out_trade_no, refund.refund) == (order["name"], 1250)
    with shop.env() as env:
        assert env["sale.refund.order"].search([]).mapped("amount_fen") == [1250]
    assert [e["role"] for e in shop.logs("卡券后台下单结果无法解析")] == ["卡券"]


def test_pay_result_of_no_order(shop: Any, world: dict[str, Any]) -> None:
    reply = shop.post("/api/post_pay_result", data={"order_id": "424242", "token": "tok-a"})
    expected = {"data": {"code": 200, "data": [], "state": False, "message": "返回订单详情成功"}}
    assert reply.content == json.dumps(expected).encode()


@pytest.mark.parametrize("fault", ["slow", "dropped"])
def test_a_relay_without_answer_leaves_the_line_waiting(
    shop: Any, world: dict[str, Any], monkeypatch: pytest.MonkeyPatch, fault: str
) -> None:
    monkeypatch.setattr(shop.app, "settings", shop.settings.replace(http_timeout=0.5))
    shop.sims.relay.app.set_outcome("j1", ORDERED)
    shop.sims.relay.app.set_outcome("j2", outcomes.dish_failed())
    if fault == "slow":
        shop.sims.relay.app.set_delay(5, RESULT_PATH)
    else:
        shop.sims.relay.app.drop_connections(RESULT_PATH)
    order = make_order(shop, world, [{"uuid": "j1"}, {"uuid": "j2"}])

    reply = poll(shop, order["id"])

    assert (reply["code"], reply["state"]) == (200, "paid")
    assert line_states(shop, order["lines"]) == ["wait", "wait"]
    assert [e["role"] for e in shop.logs(QUERY_TITLE)] == ["卡券", "卡券"]
    assert notices(shop) == []

    # Answered again: the next poll settles both lines.
    shop.sims.relay.app.reset()
    shop.sims.relay.app.set_outcome("j1", ORDERED)
    shop.sims.relay.app.set_outcome("j2", outcomes.dish_failed())
    assert poll(shop, order["id"])["state"] == "done"
    assert line_states(shop, order["lines"]) == ["success", "fail"]


CONCURRENT_POLLS = 20


def poll_together(shop: Any, order_id: int) -> list[Any]:
    """Send the polls at once, from as many threads."""
    start = threading.Barrier(CONCURRENT_POLLS)
    replies: list[Any] = [None] * CONCURRENT_POLLS

    def send(slot: int) -> None:
        start.wait()
        replies[slot] = shop.post(
            "/api/post_pay_result", data={"order_id": str(order_id), "token": "tok-a"}
        )

    threads = [threading.Thread(target=send, args=(n,)) for n in range(CONCURRENT_POLLS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    return replies


@pytest.mark.parametrize("backend", ["postgresql"], indirect=True)
@pytest.mark.timeout(180)
def test_concurrent_polls_settle_each_line_once(shop: Any, world: dict[str, Any]) -> None:
    shop.sims.pay.app.auto_refund_notify = False
    relay = shop.sims.relay.app
    relay.set_outcome("ordered", ORDERED)
    relay.set_outcome("failed", outcomes.dish_failed())
    relay.set_outcome("empty", outcomes.empty_items())
    # a paid unit with one dish ordered and one failed: handed over, never refunded
    relay.set_outcome(
        "mixed", outcomes.items(outcomes.item_failed(), outcomes.item_ordered("A2", "139"))
    )
    order = make_order(
        shop,
        world,
        [
            {"uuid": "ordered"},
            {"uuid": "failed", "price": 12.5},
            {"uuid": "empty"},
            {"uuid": False, "price": 8.0},
            {"uuid": "mixed", "price": 9.0},
        ],
    )
    pay_at_wechat(shop, order)

    replies = poll_together(shop, order["id"])

    assert [r.status_code for r in replies] == [200] * CONCURRENT_POLLS
    assert {json.loads(r.content)["data"]["state"] for r in replies} == {"done"}
    assert sorted(relay_queries(shop)) == ["empty", "failed", "mixed", "ordered"]
    assert sorted(notices(shop)) == ["[A1001]", "[A2]"]
    assert len(shop.sims.pay.app.requests_to(REFUND_PATH)) == 2
    refunds = shop.sims.pay.app.refunds.values()
    assert sorted((r.out_trade_no, r.refund) for r in refunds) == [
        (order["name"], 800),
        (order["name"], 1250),
    ]
    with shop.env() as env:
        assert len(env["sale.refund.order"].search([])) == 2
    assert line_states(shop, order["lines"]) == ["success", "fail", "fail", "fail", "success"]


@pytest.mark.parametrize("backend", ["postgresql"], indirect=True)
@pytest.mark.timeout(180)
def test_concurrent_polls_see_a_line_settled_by_another_poll(
    shop: Any, world: dict[str, Any]
) -> None:
    # The order's own row does not change when a unit fails while another still waits:
    # a poll that waited for this one must still not hand that unit over again.
    relay = shop.sims.relay.app
    relay.set_outcome("failed", outcomes.dish_failed())
    relay.set_outcome("pending", outcomes.pending())
    order = make_order(
        shop,
        world,
        [
            {"uuid": "done", "detail_state": "success", "pick_code": "A1"},
            {"uuid": "failed"},
            {"uuid": "pending"},
        ],
        state="pick",
    )

    replies = poll_together(shop, order["id"])

    assert [r.status_code for r in replies] == [200] * CONCURRENT_POLLS
    queries = relay_queries(shop)
    assert queries.count("failed") == 1
    assert queries.count("pending") == CONCURRENT_POLLS
    assert line_states(shop, order["lines"]) == ["success", "fail", "wait"]
    assert order_state(shop, order["id"]) == "pick"
    assert len(shop.logs("下单失败退回兑换券")) == 1
