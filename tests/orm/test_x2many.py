"""x2many commands on one2many (lines that cascade with their order, orders that do not
cascade with their partner) and many2many fields."""

from __future__ import annotations

import pytest

from vantorel_host.web.orm import Command


@pytest.fixture
def lines_setup(env):
    order = env["test.order"].create({"name": "SO1", "line_ids": [
        (0, 0, {"quantity": 1}), (0, 0, {"quantity": 2})]})
    other = env["test.order"].create({"name": "SO2", "line_ids": [(0, 0, {"quantity": 3})]})
    l1, l2 = order.line_ids
    return order, {"L1": l1, "L2": l2, "L3": other.line_ids}


def _ids(refs, names):
    return [refs[name].id for name in names]


ONE2MANY_CASES = [
    # command, lines of the order afterwards (by quantity), lines deleted
    (lambda r: [(0, 0, {"quantity": 7})], [1, 2, 7], []),
    (lambda r: [(1, r["L1"].id, {"quantity": 9})], [9, 2], []),
    (lambda r: [(2, r["L1"].id)], [2], ["L1"]),
    (lambda r: [(3, r["L1"].id)], [2], ["L1"]),  # cascade lines cannot live alone
    (lambda r: [(4, r["L3"].id)], [1, 2, 3], []),
    (lambda r: [(5,)], [], ["L1", "L2"]),
    (lambda r: [(6, 0, [r["L2"].id, r["L3"].id])], [2, 3], ["L1"]),
    (lambda r: [r["L3"].id], [3], ["L1", "L2"]),
    (lambda r: r["L2"] | r["L3"], [2, 3], ["L1"]),
    (lambda r: [(5,), (0, 0, {"quantity": 4}), (4, r["L3"].id)], [4, 3], ["L1", "L2"]),
    (lambda r: [Command.clear(), Command.create({"quantity": 4}), Command.link(r["L3"].id)],
     [4, 3], ["L1", "L2"]),
    (lambda r: [Command.set([r["L2"].id]), Command.update(r["L2"].id, {"quantity": 8})],
     [8], ["L1"]),
]


@pytest.mark.parametrize("make_value, quantities, deleted", ONE2MANY_CASES)
def test_one2many_commands(env, lines_setup, make_value, quantities, deleted):
    order, refs = lines_setup
    order.write({"line_ids": make_value(refs)})
    assert sorted(order.line_ids.mapped("quantity")) == sorted(quantities)
    env.invalidate_all()
    assert sorted(order.line_ids.mapped("quantity")) == sorted(quantities)
    for name, line in refs.items():
        assert bool(line.exists()) == (name not in deleted), name
    assert order.number == len(quantities)


def test_one2many_unlink_without_cascade_only_detaches(env):
    alice = env["test.partner"].create({"name": "alice"})
    o1, o2 = env["test.order"].create([{"name": "SO1", "partner_id": alice.id},
                                       {"name": "SO2", "partner_id": alice.id}])
    alice.write({"order_ids": [(3, o1.id)]})
    assert alice.order_ids == o2 and o1.exists() and not o1.partner_id
    alice.write({"order_ids": [(5,)]})
    env.invalidate_all()
    assert not alice.order_ids and o2.exists() and not o2.partner_id


MANY2MANY_CASES = [
    (lambda r: [(0, 0, {"name": "new"})], ["T1", "T2", "new"], []),
    (lambda r: [(1, r["T1"].id, {"name": "renamed"})], ["renamed", "T2"], []),
    (lambda r: [(2, r["T1"].id)], ["T2"], ["T1"]),
    (lambda r: [(3, r["T1"].id)], ["T2"], []),
    (lambda r: [(4, r["T3"].id), (4, r["T1"].id)], ["T1", "T2", "T3"], []),
    (lambda r: [(5,)], [], []),
    (lambda r: [(6, 0, [r["T3"].id])], ["T3"], []),
    (lambda r: [r["T2"].id, r["T3"].id], ["T2", "T3"], []),
    (lambda r: r["T3"], ["T3"], []),
    (lambda r: False, [], []),
]


@pytest.mark.parametrize("make_value, tag_names, deleted", MANY2MANY_CASES)
def test_many2many_commands(env, make_value, tag_names, deleted):
    tags = env["test.tag"].create([{"name": "T1"}, {"name": "T2"}, {"name": "T3"}])
    refs = dict(zip(["T1", "T2", "T3"], tags, strict=True))
    order = env["test.order"].create({"name": "SO1", "tag_ids": [(6, 0, tags[:2].ids)]})
    other = env["test.order"].create({"name": "SO2", "tag_ids": [(4, refs["T1"].id)]})
    order.write({"tag_ids": make_value(refs)})
    assert sorted(order.tag_ids.mapped("name")) == sorted(tag_names)
    env.invalidate_all()
    assert sorted(order.tag_ids.mapped("name")) == sorted(tag_names)
    for name, tag in refs.items():
        assert bool(tag.exists()) == (name not in deleted), name
    assert other.tag_ids.ids == ([] if "T1" in deleted else [refs["T1"].id])


def test_many2many_link_to_a_missing_record_fails(env):
    from vantorel_host.web.orm import IntegrityError

    order = env["test.order"].create({"name": "SO1"})
    with pytest.raises(IntegrityError):
        order.write({"tag_ids": [(4, 424242)]})


@pytest.mark.parametrize("bad", [[(7, 1)], [(1,)], ["x"], 5])
def test_malformed_commands_are_refused(env, bad):
    order = env["test.order"].create({"name": "SO1"})
    with pytest.raises(ValueError):
        order.write({"tag_ids": bad})
