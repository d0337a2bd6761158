"""The relay simulator and its client: order detail and per-job outcomes."""

from __future__ import annotations

import json

import pytest

from vantorel_host.addon.clients import Relay
from vantorel_simulators import relay as outcomes
from vantorel_simulators.suite import SimulatorSuite

MUTILDATA = json.dumps([{"id": 0, "data": [1], "ismutil": 1, "couponidx": 0}])
ORDERDETAIL = json.dumps({
    "storename": "王家港大润发", "storeaddr": "长江西路345号城发悦邻广场负一层大润发超市",
    "storetel": "QG1298", "storecode": "QG1298", "pickupmethod": 2, "ordermono": "",
    "booking": "",
})


def items_of(reply: dict) -> list[dict]:
    return json.loads(reply["d"]["data"])


def test_default_job_is_pending_then_ordered(sims: SimulatorSuite, relay: Relay) -> None:
    sims.relay.app.default_pending_polls = 2
    assert relay.update_order_detail("job-1", MUTILDATA, ORDERDETAIL) == 0
    job = sims.relay.app.jobs["job-1"]
    assert job.orderdetail["storecode"] == "QG1298"
    assert job.mutildata == json.loads(MUTILDATA)
    assert relay.get_done_order("job-1")["d"]["code"] != 0
    assert relay.get_done_order("job-1")["d"]["code"] != 0
    done = relay.get_done_order("job-1")
    assert done["d"]["code"] == 0
    [item] = items_of(done)
    assert item["code"] == 0
    result = json.loads(item["result"])
    assert result["orderNumber"] and len(result["phone"]) == 11
    assert relay.get_done_order("job-1") == done  # the last outcome repeats


@pytest.mark.parametrize(
    ("outcome", "d_code", "items"),
    [
        (outcomes.pending(), 1, None),
        (outcomes.ordered("A1024", "13912345678"),
         0, [{"code": 0, "phone": "13912345678", "orderNumber": "A1024"}]),
        (outcomes.dish_failed("售罄"), 0, [{"code": 1}]),
        (outcomes.empty_items(), 0, []),
        (outcomes.items(outcomes.item_ordered("B2", "13800000000"), outcomes.item_failed()),
         0, [{"code": 0, "phone": "13800000000", "orderNumber": "B2"}, {"code": 1}]),
    ],
)
def test_outcomes_set_by_a_test(
    sims: SimulatorSuite, relay: Relay, outcome: outcomes.Outcome, d_code: int,
    items: list | None,
) -> None:
    relay.update_order_detail("job-1", MUTILDATA, ORDERDETAIL)
    sims.relay.app.set_outcome("job-1", outcome)
    reply = relay.get_done_order("job-1")
    assert reply["d"]["code"] == d_code
    if items is None:
        return
    decoded = []
    for item in items_of(reply):
        entry = {"code": item["code"]}
        if item["code"] == 0:
            entry.update(json.loads(item["result"]))
        decoded.append(entry)
    assert decoded == items


def test_a_scripted_job_needs_no_detail_and_an_unknown_job_is_not_done(
    sims: SimulatorSuite, relay: Relay
) -> None:
    sims.relay.app.set_outcome("fixed", outcomes.pending(), outcomes.ordered("C3", "139"))
    assert relay.get_done_order("fixed")["d"]["code"] != 0
    assert relay.get_done_order("fixed")["d"]["code"] == 0
    assert relay.get_done_order("never-sent")["d"]["code"] != 0


@pytest.mark.parametrize(
    ("uuid", "mutildata", "orderdetail"),
    [
        ("", MUTILDATA, ORDERDETAIL),
        ("job-1", "not json", ORDERDETAIL),
        ("job-1", MUTILDATA, json.dumps({"storename": "no code"})),
    ],
)
def test_order_details_the_relay_refuses(
    sims: SimulatorSuite, relay: Relay, uuid: str, mutildata: str, orderdetail: str
) -> None:
    assert relay.update_order_detail(uuid, mutildata, orderdetail) != 0
    assert sims.relay.app.jobs == {}


def test_detail_refusal_knob(sims: SimulatorSuite, relay: Relay) -> None:
    sims.relay.app.detail_refusal = (1, "门店未开通自动下单")
    assert relay.update_order_detail("job-1", MUTILDATA, ORDERDETAIL) == 1
    sent = sims.relay.app.requests_to("/Core.asmx/TUK_Auto_UpdateOrderDetail")[-1]
    assert list(sent.json) == ["mutildata", "orderdetail", "uuid"]
