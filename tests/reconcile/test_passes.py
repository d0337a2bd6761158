"""The reconciler on both databases: each way money or a paid meal can be stranded is built
over HTTP with the simulators, time is moved by the test clock, one pass closes it and a
second pass finds nothing to do."""

from __future__ import annotations

import datetime
import json
import threading
import time
from typing import Any

import pytest

from vantorel_host.addon import clock as addon_clock
from vantorel_host.reconcile import Reconciler
from vantorel_host.reconcile.lock import pass_lock
from vantorel_host.web.orm.database import Cursor
from vantorel_simulators import relay as outcomes

PRICE = 12.5
# What the front end sends with every order of these tests, beside its items.
ORDER_FIELDS = {
    "token": "tok-a",
    "phone": "13912345678",
    "type": "1",
    "store_name": "人民广场店",
    "store_code": "QG1298",
    "store_address": "南京东路1号",
    "store_phone": "021-1",
    "city_name": "上海",
    "city_code": "310100",
    "remark": "",
}
FEN = 1250


def create(shop: Any, model: str, **vals: Any) -> int:
    with shop.env() as env:
        return env[model].create(vals).id


@pytest.fixture
def world(
    shop: Any, wechat_app: Any, clock: Any, monkeypatch: pytest.MonkeyPatch
) -> dict[str, Any]:
    """A user with a coupon in the wallet, a dish, and the clock frozen at the present: the
    records' creation and change times follow it too."""
    start = datetime.datetime.now(datetime.UTC).replace(tzinfo=None, microsecond=0)
    clock.set(start)
    monkeypatch.setattr(Cursor, "now", lambda cr: addon_clock.now())
    user = create(shop, "tuk.user", name="A", openid="o-a", token="tok-a")
    dish = create(shop, "tuk.product", name="米饭", link_id="1001", unit_price=PRICE)
    coupon = create(
        shop, "tuk.coupon", code="C-1", state="exchange", tuk_user_id=user, product_id=dish
    )
    return {"start": start, "clock": clock, "user": user, "dish": dish, "coupon": coupon}


def later(world: dict[str, Any], minutes: float) -> None:
    world["clock"].set(world["start"] + datetime.timedelta(minutes=minutes))


def reconcile(shop: Any, dry_run: bool = False) -> Any:
    return Reconciler(shop.db, shop.registry, shop.settings).run_pass(dry_run=dry_run)


def new_order(shop: Any, world: dict[str, Any], coupons: bool = False) -> dict[str, Any]:
    """One paid unit (and the coupon's unit when asked), through the order route."""
    items = [{"coupon_id": [], "product_id": world["dish"], "num": 1, "unit_price": PRICE}]
    if coupons:
        items.append(
            {
                "coupon_id": [world["coupon"]],
                "product_id": world["dish"],
                "num": 1,
                "unit_price": PRICE,
            }
        )
    body = {
        **ORDER_FIELDS,
        "data": items,
    }
    reply = shop.call("/api/create_sale_order", json_body=body)
    assert reply["code"] == 200, reply
    return {"id": reply["order_id"], "name": reply["order_name"]}


def start_payment(shop: Any, order: dict[str, Any]) -> None:
    reply = shop.call(
        "/api/wechat_jsapi_payment", json_body={"token": "tok-a", "order_id": order["id"]}
    )
    assert reply["code"] == 200, reply


def pay(shop: Any, order: dict[str, Any], lose_notification: bool = False) -> None:
    """The customer pays at WeChat Pay; its notification arrives, or is lost on the way."""
    pay_sim = shop.sims.pay.app
    pay_sim.lose_notifications = 1 if lose_notification else 0
    delivery = pay_sim.simulate_payment(order["name"])
    assert delivery.acknowledged != lose_notification


def read(shop: Any, order: dict[str, Any]) -> dict[str, Any]:
    with shop.env() as env:
        record = env["sale.order"].browse(order["id"])
        return {
            "state": record.state,
            "is_paid": record.is_paid,
            "transaction_id": record.transaction_id,
            "lines": record.line_ids.mapped("detail_state"),
            "coupons": record.line_ids.mapped("coupon_ids.state"),
            "refunds": [
                (r.name, r.state, r.needs_staff)
                for r in record.env["sale.refund.order"].search(
                    [("sale_order_id", "=", record.id)], order="id"
                )
            ],
        }


def wait_until(predicate: Any, timeout: float = 5.0) -> None:
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def pass_lines(report: Any) -> list[str]:
    assert report.ran
    return report.lines


def assert_second_pass_idle(shop: Any) -> None:
    report = reconcile(shop)
    assert (report.lines, report.summary) == ([], "nothing is open")


def placements(shop: Any) -> list[str]:
    return [r.json["orderno"] for r in shop.sims.ordering.app.requests_to("/tukautoorder.aspx")]


def refunds_at_wechat(shop: Any) -> list[tuple[str, int]]:
    return [(r.out_trade_no, r.refund) for r in shop.sims.pay.app.refunds.values()]


# -- payments ----------------------------------------------------------------------------------


def test_a_lost_payment_notification_is_queried(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world)
    start_payment(shop, order)
    pay(shop, order, lose_notification=True)
    later(world, 1)
    assert pass_lines(reconcile(shop)) == []  # still within the notification's grace
    later(world, 3)

    [line] = pass_lines(reconcile(shop))

    assert line == f"query        {order['name']}: paid"
    transaction_id = shop.sims.pay.app.transactions[order["name"]].transaction_id
    after = read(shop, order)
    assert (after["state"], after["is_paid"], after["transaction_id"]) == (
        "draft",
        True,
        transaction_id,
    )
    assert [json.loads(e["log"]) for e in shop.logs("对账查询支付")] == [
        {"target": order["name"], "outcome": "paid"}
    ]
    assert_second_pass_idle(shop)


def test_a_query_wechat_pay_does_not_answer_says_so_and_changes_nothing(
    shop: Any, world: dict[str, Any]
) -> None:
    order = new_order(shop, world)
    start_payment(shop, order)
    pay(shop, order, lose_notification=True)
    shop.sims.pay.app.drop_connections(f"/v3/pay/transactions/out-trade-no/{order['name']}")
    later(world, 3)

    [line] = pass_lines(reconcile(shop))

    assert line == (
        f"query        {order['name']}: WeChat Pay could not be asked: left for the next pass"
    )
    assert read(shop, order)["is_paid"] is False


def test_a_payment_of_another_amount_is_not_recorded(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world)
    start_payment(shop, order)
    shop.sims.pay.app.transactions[order["name"]].total = 1  # one fen paid for 12.50
    pay(shop, order, lose_notification=True)
    later(world, 3)

    assert pass_lines(reconcile(shop)) == [f"query        {order['name']}: not paid"]

    assert read(shop, order)["is_paid"] is False
    [entry] = shop.logs("可疑支付查询结果")
    assert json.loads(entry["log"]) == {
        "out_trade_no": order["name"],
        "mismatches": ["amount.total"],
    }


def test_a_paid_draft_nobody_placed_is_placed(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world, coupons=True)
    start_payment(shop, order)
    pay(shop, order)  # and the customer closes WeChat: no state change comes
    later(world, 1.5)
    assert pass_lines(reconcile(shop)) == []
    later(world, 2.5)

    [line] = pass_lines(reconcile(shop))

    assert line == f"place        {order['name']}: placed (paid)"
    after = read(shop, order)
    assert (after["state"], after["lines"]) == ("paid", ["wait", "wait"])
    assert len(placements(shop)) == 2
    assert_second_pass_idle(shop)
    # the customer's own state change, coming back late, places nothing twice
    assert (
        shop.call(
            "/api/post_change_sale_order_state", data={"order_id": order["id"], "token": "tok-a"}
        )
        == {}
    )
    assert len(placements(shop)) == 2


# -- expiry ------------------------------------------------------------------------------------


def test_an_unpaid_draft_is_closed_at_wechat_then_expired(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world, coupons=True)
    start_payment(shop, order)
    later(world, 4.9)
    assert [line.split(":")[0] for line in pass_lines(reconcile(shop))] == [
        f"query        {order['name']}"
    ]
    later(world, 5.1)

    [line] = pass_lines(reconcile(shop))

    assert line == f"expire       {order['name']}: cancelled"
    assert shop.sims.pay.app.closed == [order["name"]]
    with pytest.raises(ValueError, match="closed"):
        shop.sims.pay.app.simulate_payment(order["name"])  # the customer can no longer pay
    after = read(shop, order)
    assert (after["state"], after["lines"], after["coupons"]) == (
        "cancel",
        ["cancel", "cancel"],
        ["exchange"],
    )
    assert_second_pass_idle(shop)


def test_a_draft_paid_before_expiry_is_never_cancelled(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world)
    start_payment(shop, order)
    later(world, 4)
    pay(shop, order, lose_notification=True)  # paid at minute 4, the notification lost
    later(world, 6)

    [line] = pass_lines(reconcile(shop))

    assert line == (
        f"expire       {order['name']}: paid at WeChat Pay: payment recorded, not cancelled"
    )
    assert shop.sims.pay.app.closed == []
    assert (read(shop, order)["state"], read(shop, order)["is_paid"]) == ("draft", True)
    assert_second_pass_idle(shop)
    later(world, 8.5)  # and once the placing grace is over, the meal is ordered
    assert pass_lines(reconcile(shop)) == [f"place        {order['name']}: placed (paid)"]
    assert refunds_at_wechat(shop) == []


def test_the_order_list_closes_at_wechat_before_expiring(shop: Any, world: dict[str, Any]) -> None:
    paid, unpaid = new_order(shop, world), new_order(shop, world)
    for order in (paid, unpaid):
        start_payment(shop, order)
    pay(shop, paid, lose_notification=True)
    later(world, 6)

    listed = shop.call("/api/post_sale_order_list", data={"token": "tok-a"})

    states = {entry["order_id"]: entry["state"] for entry in listed["data"]}
    assert states == {paid["id"]: "draft", unpaid["id"]: "cancel"}
    assert read(shop, paid)["is_paid"] is True
    assert shop.sims.pay.app.closed == [unpaid["name"]]


# -- refunds of payments that arrive for cancelled orders -------------------------------------


def test_a_payment_of_a_cancelled_order_is_refunded_once(shop: Any, world: dict[str, Any]) -> None:
    stranded, notified = new_order(shop, world), new_order(shop, world)
    for order in (stranded, notified):
        start_payment(shop, order)
    with shop.env() as env:  # cancelled without asking WeChat Pay, as expiry used to do
        cancelled = env["sale.order"].browse([stranded["id"], notified["id"]])
        cancelled.write({"state": "cancel"})
        cancelled.line_ids.write({"detail_state": "cancel"})
    pay(shop, stranded, lose_notification=True)
    with shop.env() as env:  # its payment recorded, but the refund never made
        env["sale.order"].browse(stranded["id"]).write(
            {
                "is_paid": True,
                "transaction_id": shop.sims.pay.app.transactions[stranded["name"]].transaction_id,
            }
        )
    pay(shop, notified)  # the notification itself refunds
    pay_sim = shop.sims.pay.app
    pay_sim.simulate_payment(notified["name"])  # a repeated notification refunds nothing more
    assert refunds_at_wechat(shop) == [(notified["name"], FEN)]

    [line] = pass_lines(reconcile(shop))

    assert line == (
        f"refund       {stranded['name']}: refund RF{stranded['name']}N1 "
        "of the whole order, accepted"
    )
    assert sorted(refunds_at_wechat(shop)) == sorted(
        [(notified["name"], FEN), (stranded["name"], FEN)]
    )
    pay_sim.wait_for_deliveries(4)  # two payments (one twice) and the two refunds notified
    assert [r[1] for r in read(shop, stranded)["refunds"]] == ["done"]
    assert_second_pass_idle(shop)


# -- units waiting for the relay --------------------------------------------------------------


def test_waiting_units_nobody_polls_are_settled(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world, coupons=True)
    start_payment(shop, order)
    pay(shop, order)
    shop.call("/api/post_change_sale_order_state", data={"order_id": order["id"], "token": "tok-a"})
    paid_job, coupon_job = [
        r.json["uuid"]
        for r in shop.sims.relay.app.requests_to("/Core.asmx/TUK_Auto_UpdateOrderDetail")
    ]
    shop.sims.relay.app.set_outcome(paid_job, outcomes.dish_failed())
    shop.sims.relay.app.set_outcome(coupon_job, outcomes.ordered("A1001", "13911112222"))
    later(world, 9)
    assert pass_lines(reconcile(shop)) == []
    later(world, 11)

    [line] = pass_lines(reconcile(shop))

    assert line == f"settle       {order['name']}: 1 fail, 1 success; order done"
    notices = [m["data"]["keyword3"]["value"] for m in shop.sims.wechat.app.template_messages]
    assert notices == ["[A1001]"]
    assert refunds_at_wechat(shop) == [(order["name"], FEN)]  # the unit that failed
    assert read(shop, order)["lines"] == ["fail", "success"]
    shop.sims.pay.app.wait_for_deliveries(2)
    assert_second_pass_idle(shop)


def test_units_the_relay_never_settles_are_failed_after_a_day(
    shop: Any, world: dict[str, Any]
) -> None:
    """The relay lost both jobs (the connection dropped after it may have read them) and
    answers every look with no outcome: after a day the paid unit is refunded and the
    coupon's unit gives its coupon back, so that no payment waits for ever."""
    order = new_order(shop, world, coupons=True)
    start_payment(shop, order)
    pay(shop, order)
    shop.sims.relay.app.drop_connections("/Core.asmx/TUK_Auto_UpdateOrderDetail", times=2)
    shop.call("/api/post_change_sale_order_state", data={"order_id": order["id"], "token": "tok-a"})
    assert read(shop, order)["lines"] == ["wait", "wait"]
    later(world, 23 * 60)
    assert pass_lines(reconcile(shop)) == [f"settle       {order['name']}: still waiting (2 units)"]
    assert refunds_at_wechat(shop) == []

    later(world, 24 * 60 + 1)

    assert pass_lines(reconcile(shop)) == [f"settle       {order['name']}: 2 fail; order fail"]
    after = read(shop, order)
    assert (after["lines"], after["coupons"]) == (["fail", "fail"], ["exchange"])
    assert refunds_at_wechat(shop) == [(order["name"], FEN)]
    assert len(shop.logs("放弃等待卡券后台下单结果")) == 2
    shop.sims.pay.app.wait_for_deliveries(2)
    assert_second_pass_idle(shop)


# -- refunds not completed --------------------------------------------------------------------

REFUND_FAULTS = {
    # name: (simulator knobs, the pass's outcome, refund state and staff mark after the pass)
    "refund call failed": ({"fail_refund_calls": 1}, "sent again", "done", False),
    "notification lost": ({"lose_notifications": 1}, "done", "done", False),
    "abnormal": ({"refund_outcome": "ABNORMAL"}, "for staff: ABNORMAL", "draft", True),
}


@pytest.mark.parametrize("fault", REFUND_FAULTS)
def test_a_refund_not_completed_is_completed_or_left_to_staff(
    shop: Any, world: dict[str, Any], fault: str
) -> None:
    knobs, outcome, state, for_staff = REFUND_FAULTS[fault]
    order = new_order(shop, world)
    start_payment(shop, order)
    pay(shop, order)
    shop.call("/api/post_change_sale_order_state", data={"order_id": order["id"], "token": "tok-a"})
    [job] = [
        r.json["uuid"]
        for r in shop.sims.relay.app.requests_to("/Core.asmx/TUK_Auto_UpdateOrderDetail")
    ]
    shop.sims.relay.app.set_outcome(job, outcomes.dish_failed())
    pay_sim = shop.sims.pay.app
    for knob, value in knobs.items():
        setattr(pay_sim, knob, value)
    shop.call(
        "/api/post_pay_result", data={"order_id": order["id"], "token": "tok-a"}
    )  # the unit is refunded
    if fault == "notification lost":
        wait_until(lambda: pay_sim.lost)
    elif fault == "abnormal":
        pay_sim.wait_for_deliveries(2)  # the payment's, and the refund's reporting ABNORMAL
    [(refund_name, refund_state, _)] = read(shop, order)["refunds"]
    assert refund_state == "draft"
    later(world, 3)

    [line] = pass_lines(reconcile(shop))

    assert line == f"refund-retry {refund_name}: {outcome}"
    if fault == "refund call failed":
        pay_sim.wait_for_deliveries(2)  # the payment's and the refund's notifications
    assert read(shop, order)["refunds"] == [(refund_name, state, for_staff)]
    assert refunds_at_wechat(shop) == [(order["name"], FEN)]
    assert_second_pass_idle(shop)


# -- the API log's retention, dry runs, one pass at a time ------------------------------------


def test_old_api_log_entries_are_removed(shop: Any, world: dict[str, Any]) -> None:
    for title in ("old", "recent"):
        create(shop, "api.log", log_title=title, log_role="前端", log="{}")
    with shop.env() as env:
        env.cr.execute(
            "UPDATE api_log SET create_date = %s WHERE log_title = 'old'",
            [world["start"] - datetime.timedelta(days=91)],
        )

    [line] = pass_lines(reconcile(shop))

    assert line.startswith("logs") and line.endswith(": 1 removed")
    assert [e["title"] for e in shop.logs()] == ["recent", "对账清理日志"]
    assert_second_pass_idle(shop)


def test_a_dry_run_tells_and_changes_nothing(shop: Any, world: dict[str, Any]) -> None:
    assert (reconcile(shop, dry_run=True).lines, reconcile(shop, dry_run=True).summary) == (
        [],
        "nothing is open",
    )
    order = new_order(shop, world)
    start_payment(shop, order)
    later(world, 6)

    report = reconcile(shop, dry_run=True)

    assert report.lines == [f"would close and expire {order['name']}"]
    assert report.summary == "would act on 1 open item (1 expire)"
    assert read(shop, order)["state"] == "draft"
    assert shop.sims.pay.app.closed == []


def test_one_pass_at_a_time(shop: Any, world: dict[str, Any]) -> None:
    order = new_order(shop, world)
    start_payment(shop, order)
    later(world, 6)
    with pass_lock(shop.db) as held:
        assert held
        report = reconcile(shop)
    assert (report.ran, report.lines, report.summary) == (
        False,
        [],
        "another reconciliation pass is running; this one did not run",
    )
    assert read(shop, order)["state"] == "draft"
    assert reconcile(shop).ran


# -- a pass and a customer at the same moment -------------------------------------------------


@pytest.mark.parametrize("route", ["/api/post_change_sale_order_state", "/api/post_pay_result"])
def test_a_customer_acting_during_a_pass_acts_on_nothing_twice(
    shop: Any, world: dict[str, Any], route: str
) -> None:
    order = new_order(shop, world, coupons=True)
    start_payment(shop, order)
    pay(shop, order)
    form = {"order_id": order["id"], "token": "tok-a"}
    if route == "/api/post_pay_result":
        shop.call("/api/post_change_sale_order_state", data=form)
        for job in shop.sims.relay.app.jobs.values():
            job.script, job.queries = [outcomes.ordered(*shop.sims.relay.app.new_pick_code())], 0
        slow = "/Core.asmx/TUK_Auto_GetDoneOrder"
        simulator = shop.sims.relay.app
    else:
        slow, simulator = "/tukautoorder.aspx", shop.sims.ordering.app
    simulator.set_delay(0.5, slow)  # the pass holds the order while the service answers
    later(world, 11)
    passing = threading.Thread(target=reconcile, args=(shop,))
    passing.start()
    wait_until(lambda: simulator.requests_to(slow))
    shop.call(route, data=form)  # waits for the pass's lock, then finds the step done
    passing.join(30)

    assert len(placements(shop)) == 2
    assert read(shop, order)["lines"] == (
        ["success", "success"] if route == "/api/post_pay_result" else ["wait", "wait"]
    )
    notices = shop.sims.wechat.app.template_messages
    assert len(notices) == (2 if route == "/api/post_pay_result" else 0)
