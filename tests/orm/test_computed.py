"""Stored computed fields follow their dependencies; non-stored ones are computed on read."""

from __future__ import annotations

import pytest


def stored(env, record, *names):
    """Values as the database has them, not as the cache remembers them."""
    env.invalidate_all()
    return tuple(record[name] for name in names)


def test_totals_follow_lines_through_create_write_move_and_delete(env):
    order, other = env["test.order"].create([
        {"name": "SO1", "line_ids": [(0, 0, {"quantity": 2, "unit_price": 3.0}),
                                     (0, 0, {"quantity": 1, "unit_price": 10.0})]},
        {"name": "SO2"},
    ])
    assert (order.amount, order.number) == (16.0, 2)
    assert stored(env, order, "amount", "number") == (16.0, 2)
    assert stored(env, other, "amount", "number") == (0.0, 0)

    first, second = order.line_ids
    first.quantity = 5  # line total, then order amount
    assert first.total_price == 15.0 and order.amount == 25.0
    assert stored(env, order, "amount") == (25.0,)

    env["test.order.line"].create({"order_id": order.id, "unit_price": 4.0})
    assert stored(env, order, "amount", "number") == (29.0, 3)

    second.order_id = other  # leaves one order, joins the other
    assert stored(env, order, "amount", "number") == (19.0, 2)
    assert stored(env, other, "amount", "number") == (10.0, 1)

    first.unlink()
    assert stored(env, order, "amount", "number") == (4.0, 1)
    order.write({"line_ids": [(5,)]})
    assert stored(env, order, "amount", "number") == (0.0, 0)
    assert env["test.order"].search([("amount", ">", 5)]) == other


def test_lines_written_together_recompute_each_order_once(env):
    orders = env["test.order"].create([
        {"name": f"SO{i}", "line_ids": [(0, 0, {"unit_price": 1.0}) for _ in range(3)]}
        for i in range(4)])
    calls = []
    original = type(orders)._compute_totals

    def counting(self):
        calls.append(set(self.ids))
        return original(self)

    type(orders)._compute_totals = counting
    try:
        orders.line_ids.write({"quantity": 2})
        assert calls == []  # recomputed at the next flush, once for all
        env.flush_all()
    finally:
        type(orders)._compute_totals = original
    assert calls == [set(orders.ids)]
    assert stored(env, orders[0], "amount") == (6.0,)


def test_given_computed_value_is_kept_until_a_dependency_changes(env):
    order = env["test.order"].create({"name": "SO1", "amount": 99.0})
    assert stored(env, order, "amount") == (99.0,)
    env["test.order.line"].create({"order_id": order.id, "unit_price": 2.0})
    assert stored(env, order, "amount") == (2.0,)


def test_nonstored_compute_reflects_current_values(env):
    order = env["test.order"].create({"name": "SO1"})
    assert order.label == "SO1/draft"
    order.state = "paid"
    assert order.label == "SO1/paid"
    with pytest.raises(ValueError, match="Non-stored field"):
        env["test.order"].search([("label", "=", "SO1/paid")])
