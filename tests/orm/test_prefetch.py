"""Prefetching: a loop over records and their relations costs a fixed number of queries."""

from __future__ import annotations

import pytest

from vantorel_host.web.orm import Environment

from .conftest import REGISTRY


def fill(env, orders: int, lines: int) -> None:
    categories = env["test.category"].create([{"name": f"c{i}"} for i in range(3)])
    products = env["test.product"].create([
        {"name": f"p{i}", "category_id": categories[i % 3].id} for i in range(5)])
    env["test.order"].create([
        {"name": f"SO{o}", "line_ids": [
            (0, 0, {"product_id": products[(o + i) % 5].id, "unit_price": 1.0})
            for i in range(lines)]}
        for o in range(orders)])


def loop_queries(db) -> tuple[int, list]:
    """Statements run by a typical controller loop, in a fresh transaction."""
    with db.cursor() as cr:
        env = Environment(cr, REGISTRY)
        before = cr.sql_count
        orders = env["test.order"].search([])
        seen = []
        for order in orders:
            seen.append((order.name, order.amount))
            for line in order.line_ids:
                seen.append((line.quantity, line.product_id.name, line.product_id.category_id.name))
        return cr.sql_count - before, seen


@pytest.mark.parametrize("orders, lines", [(2, 1), (12, 6)])
def test_loop_over_orders_lines_and_products_is_constant(db, orders, lines):
    with db.cursor() as cr:
        fill(Environment(cr, REGISTRY), orders, lines)
    count, seen = loop_queries(db)
    # orders with their columns, their lines, the lines' columns, products, categories
    assert count == 5
    assert len(seen) == orders * (lines + 1)


def test_mapped_and_read_group_names_are_prefetched(db):
    with db.cursor() as cr:
        fill(Environment(cr, REGISTRY), 10, 3)
    with db.cursor() as cr:
        env = Environment(cr, REGISTRY)
        orders = env["test.order"].search([])
        before = cr.sql_count
        names = orders.mapped("line_ids.product_id.category_id.name")
        assert sorted(names) == ["c0", "c1", "c2"]
        assert cr.sql_count - before == 4
        env.invalidate_all()
        before = cr.sql_count
        groups = env["test.product"].read_group([], ["name"], ["category_id"])
        assert [g["category_id"][1] for g in groups] == ["c0", "c1", "c2"]
        assert cr.sql_count - before == 2


def test_prefetch_reads_in_chunks_of_a_thousand(db):
    with db.cursor() as cr:
        Environment(cr, REGISTRY)["test.tag"].create([{"name": str(i)} for i in range(1500)])
    with db.cursor() as cr:
        env = Environment(cr, REGISTRY)
        tags = env["test.tag"].browse(env["test.tag"]._search([]))  # ids only
        before = cr.sql_count
        assert len({tag.name for tag in tags}) == 1500
        assert cr.sql_count - before == 2


def test_records_reached_through_a_field_prefetch_together(db):
    with db.cursor() as cr:
        fill(Environment(cr, REGISTRY), 4, 2)
    with db.cursor() as cr:
        env = Environment(cr, REGISTRY)
        lines = env["test.order.line"].search([])
        before = cr.sql_count
        first_product = lines[0].product_id
        assert first_product.name  # loads the products of every line of the search
        loaded = cr.sql_count
        assert {line.product_id.name for line in lines} == {f"p{i}" for i in range(5)}
        # the search brought the lines' columns; one query for the products
        assert cr.sql_count == loaded == before + 1


def test_a_search_over_cached_records_keeps_their_values_and_fills_the_others(db):
    with db.cursor() as cr:
        Environment(cr, REGISTRY)["test.tag"].create([{"name": f"t{i}"} for i in range(6)])
    with db.cursor() as cr:
        env = Environment(cr, REGISTRY)
        first = env["test.tag"].search([], limit=3)
        assert first.mapped("name") == ["t0", "t1", "t2"]
        # a change behind the cache's back: what this transaction has read stands until
        # invalidated, as in Odoo; records it has not read yet are read as they are now
        cr.execute("UPDATE test_tag SET name = name || '*'")
        assert env["test.tag"].search([]).mapped("name") == ["t0", "t1", "t2", "t3*", "t4*", "t5*"]
        env.invalidate_all()
        assert env["test.tag"].search([]).mapped("name") == [f"t{i}*" for i in range(6)]
