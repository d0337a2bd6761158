"""Recordset behaviour that the controllers rely on, as Odoo 16 has it."""

from __future__ import annotations

import datetime

import pytest


@pytest.mark.parametrize("field, expected", [
    ("name", False), ("note", False), ("kind", False), ("birthday", False), ("seen", False),
    ("active", False), ("age", 0), ("score", 0.0), ("id", False), ("display_name", False),
])
def test_empty_recordset_reads_as_false(env, field, expected):
    empty = env["test.partner"].search([("name", "=", "nobody")])
    assert not empty and len(empty) == 0 and empty.ids == []
    value = empty[field]
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("field, comodel", [
    ("partner_id", "test.partner"), ("line_ids", "test.order.line"), ("tag_ids", "test.tag"),
])
def test_empty_recordset_relational_reads_give_empty_comodel(env, field, comodel):
    value = env["test.order"].browse()[field]
    assert value._name == comodel and not value and value.ids == []


def test_non_relational_read_on_several_records_needs_a_singleton(env):
    partners = env["test.partner"].create([{"name": "a"}, {"name": "b"}])
    expected = f"Expected singleton: test.partner({partners.ids[0]}, {partners.ids[1]})"
    for read in (lambda: partners.name, lambda: partners.id, lambda: partners.ensure_one(),
                 lambda: partners.display_name, lambda: partners["age"]):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value) == expected


def test_relational_read_on_several_records_gives_the_union(env):
    alice, bob = env["test.partner"].create([{"name": "alice"}, {"name": "bob"}])
    orders = env["test.order"].create([
        {"name": "SO1", "partner_id": alice.id, "line_ids": [(0, 0, {}), (0, 0, {})]},
        {"name": "SO2", "partner_id": alice.id, "line_ids": [(0, 0, {})]},
        {"name": "SO3", "partner_id": bob.id},
        {"name": "SO4"},
    ])
    assert orders.partner_id == alice | bob
    assert orders.partner_id.ids == [alice.id, bob.id]
    assert len(orders.line_ids) == 3
    assert orders.line_ids == orders[0].line_ids | orders[1].line_ids


def test_assignment_writes_every_record_and_nothing_on_empty(env):
    partners = env["test.partner"].create([{"name": "a"}, {"name": "b"}])
    partners.age = 7
    env.invalidate_all()
    assert partners.mapped("age") == [7, 7]
    empty = env["test.partner"].browse()
    before = env.cr.sql_count
    empty.age = 9
    empty.write({"age": 9})
    assert env.cr.sql_count == before
    assert env["test.partner"].search_count([("age", "=", 9)]) == 0


def test_mapped_deduplicates_records_and_keeps_scalar_duplicates(env):
    apple, pear = env["test.product"].create([{"name": "apple"}, {"name": "pear"}])
    alice = env["test.partner"].create({"name": "alice"})
    orders = env["test.order"].create([
        {"name": "SO1", "partner_id": alice.id, "line_ids": [
            (0, 0, {"product_id": apple.id, "quantity": 2}),
            (0, 0, {"product_id": apple.id, "quantity": 2})]},
        {"name": "SO2", "line_ids": [(0, 0, {"product_id": pear.id, "quantity": 1}),
                                     (0, 0, {"quantity": 5})]},
    ])
    products = orders.mapped("line_ids.product_id")
    assert products._name == "test.product" and products.ids == [apple.id, pear.id]
    assert sorted(orders.mapped("line_ids.quantity")) == [1, 2, 2, 5]
    assert sorted(orders.mapped("line_ids.product_id.name")) == ["apple", "pear"]
    assert orders.sorted("name").mapped("partner_id.name") == ["alice"]
    assert sorted(orders.mapped("name")) == ["SO1", "SO2"]
    assert sorted(orders.mapped("line_ids.state")) == ["wait"] * 4
    assert orders.mapped(lambda order: order.name.lower()) == [o.name.lower() for o in orders]
    assert orders.mapped("") == orders
    assert env["test.order"].browse().mapped("line_ids.state") == []
    unnamed = env["test.order"].create({})
    assert unnamed.mapped("name") == [False]


def test_set_operations_keep_order_and_models(env):
    a, b, c = env["test.tag"].create([{"name": "a"}, {"name": "b"}, {"name": "c"}])
    assert (a | b | a).ids == [a.id, b.id]
    assert (a + b + a).ids == [a.id, b.id, a.id]
    assert ((a | b | c) & (c | a)).ids == [a.id, c.id]
    assert ((a | b | c) - b).ids == [a.id, c.id]
    assert a in (a | b) and c not in (a | b) and "name" in a
    assert (a | b) == (b | a) and (a | b) != a and a != "a"
    assert repr(a | b) == f"test.tag({a.id}, {b.id})" and repr(a) == f"test.tag({a.id},)"
    assert repr(env["test.tag"]) == "test.tag()"
    tags = a | b | c
    assert tags[0] == a and tags[1:].ids == [b.id, c.id] and tags[-1] == c
    with pytest.raises(TypeError):
        a | env["test.partner"]
    with pytest.raises(TypeError):
        assert env["test.partner"] in a


def test_browse_exists_filtered_sorted(env):
    tags = env["test.tag"].create([{"name": "b"}, {"name": "a"}, {"name": False}])
    ghost = env["test.tag"].browse(tags.ids[0])
    ghost.unlink()
    alive = env["test.tag"].browse(tags.ids + [99999]).exists()
    assert alive.ids == tags.ids[1:]
    assert env["test.tag"].browse(str(tags.ids[1])) == tags[1]
    assert tags[1:].filtered("name") == tags[1]
    assert tags[1:].filtered(lambda tag: not tag.name) == tags[2]
    assert tags[1:].sorted(key=lambda tag: tag.name or "").ids == [tags.ids[2], tags.ids[1]]
    assert tags[1:].sorted(reverse=True).ids == [tags.ids[2], tags.ids[1]]


def test_reading_a_deleted_record_is_an_error(env):
    from vantorel_host.web.orm import MissingError

    tag = env["test.tag"].create({"name": "gone"})
    tag.unlink()
    with pytest.raises(MissingError):
        assert tag.name
    with pytest.raises(MissingError):
        tag.write({"name": "again"})


def test_name_get_display_name_and_read(env):
    alice = env["test.partner"].create({"name": "alice", "age": 3})
    order = env["test.order"].create({"name": "SO7", "partner_id": alice.id})
    nameless = env["test.tag"].create({})
    assert order.display_name == "SO7" and alice.name_get() == [(alice.id, "alice")]
    assert nameless.display_name == ""
    env["test.order.line"].create({"order_id": order.id})
    line = order.line_ids
    assert line.display_name == f"test.order.line,{line.id}"
    [row] = order.read(["name", "partner_id", "tag_ids", "create_date"])
    assert list(row) == ["id", "name", "partner_id", "tag_ids", "create_date"]
    assert row["partner_id"] == (alice.id, "alice") and row["tag_ids"] == []
    assert isinstance(row["create_date"], datetime.datetime)


def test_invalid_field_names_are_refused(env):
    with pytest.raises(ValueError, match="Invalid field 'colour' on model 'test.partner'"):
        env["test.partner"].create({"colour": "red"})
    partner = env["test.partner"].create({})
    with pytest.raises(ValueError, match="Invalid field"):
        partner.write({"colour": "red"})
    with pytest.raises(KeyError):
        partner["colour"]
