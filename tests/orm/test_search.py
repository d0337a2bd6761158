"""search: domains, order, limit and offset, and safe handling of what callers pass."""

from __future__ import annotations

import datetime

import pytest


@pytest.fixture
def people(env):
    partner = env["test.partner"]
    records = {
        "Alice": partner.create({"name": "Alice", "token": "tA", "active": True, "age": 30,
                                 "score": 1.5, "kind": "a", "note": "50% off",
                                 "birthday": "1990-05-17", "seen": "2024-01-02 10:00:00"}),
        "bob": partner.create({"name": "bob", "active": False, "age": 20, "kind": "b",
                               "birthday": "2001-01-01", "seen": "2024-01-01 23:59:59"}),
        "Carol": partner.create({"name": "Carol"}),
        "D_ve": partner.create({"name": "D_ve", "active": True, "age": 40, "kind": "a"}),
        None: partner.create({"token": "x"}),
    }
    orders = env["test.order"]
    tag = env["test.tag"].create({"name": "vip"})
    records["SO1"] = orders.create({"name": "SO1", "partner_id": records["Alice"].id,
                                    "tag_ids": [(4, tag.id)]})
    records["SO2"] = orders.create({"name": "SO2", "partner_id": records["bob"].id})
    records["SO3"] = orders.create({"name": "SO3"})
    records["vip"] = tag
    return records


def names(records):
    return {record.name or None for record in records}


EVERYONE = {"Alice", "bob", "Carol", "D_ve", None}

PARTNER_DOMAINS = [
    ([("name", "=", "Alice")], {"Alice"}),
    ([("name", "!=", "Alice")], EVERYONE - {"Alice"}),
    ([("name", "=", False)], {None}),
    ([("name", "!=", False)], EVERYONE - {None}),
    ([("kind", "=", False)], {"Carol", None}),
    ([("kind", "!=", False)], {"Alice", "bob", "D_ve"}),
    ([("kind", "!=", "a")], {"bob", "Carol", None}),
    ([("active", "=", False)], {"bob", "Carol", None}),
    ([("active", "!=", False)], {"Alice", "D_ve"}),
    ([("active", "=", True)], {"Alice", "D_ve"}),
    ([("active", "!=", True)], {"bob", "Carol", None}),
    ([("active", "in", [False])], {"bob", "Carol", None}),
    ([("age", ">", 25)], {"Alice", "D_ve"}),
    ([("age", "<=", 20)], {"bob"}),
    ([("age", "<", 20.5)], {"bob"}),
    ([("age", "in", [20, 30])], {"Alice", "bob"}),
    ([("age", "in", [20, False])], {"bob", "Carol", None}),
    ([("age", "not in", [20])], EVERYONE - {"bob"}),
    ([("age", "not in", [20, False])], {"Alice", "D_ve"}),
    ([("age", "in", [])], set()),
    # integers past any the database holds (SQLite's driver cannot even bind them)
    ([("age", "=", 2**70)], set()),
    ([("age", "in", [20, -(2**70)])], {"bob"}),
    ([("id", "=", 10**400)], set()),
    ([("age", "not in", [])], EVERYONE),
    ([("score", ">=", 1.5)], {"Alice"}),
    ([("name", "like", "li")], {"Alice"}),
    ([("name", "like", "LI")], set()),
    ([("name", "ilike", "LI")], {"Alice"}),
    ([("name", "not ilike", "a")], {"bob", "D_ve", None}),
    ([("name", "=like", "A%")], {"Alice"}),
    ([("name", "=ilike", "a%")], {"Alice"}),
    ([("name", "=like", "D_ve")], {"D_ve"}),
    ([("name", "=like", "D\\_ve")], {"D_ve"}),
    ([("name", "ilike", "")], EVERYONE),
    ([("note", "like", "0%")], {"Alice"}),
    (["|", ("name", "=", "Alice"), ("name", "=", "bob")], {"Alice", "bob"}),
    (["!", ("name", "=", "Alice")], EVERYONE - {"Alice"}),
    (["!", ("age", "in", [20])], EVERYONE - {"bob"}),
    (["&", ("active", "=", True), ("age", ">", 35)], {"D_ve"}),
    ([("active", "=", True), ("age", ">", 35)], {"D_ve"}),
    (["!", "|", ("kind", "=", "a"), ("kind", "=", "b")], {"Carol", None}),
    (["|", "&", ("kind", "=", "a"), ("age", "<", 35), ("name", "=", "bob")], {"Alice", "bob"}),
    ([("birthday", "<", "2000-01-01")], {"Alice"}),
    ([("birthday", "=", datetime.date(2001, 1, 1))], {"bob"}),
    ([("seen", ">=", "2024-01-02")], {"Alice"}),
    ([("seen", "<=", "2024-01-01")], {"bob"}),
    ([("seen", ">", datetime.datetime(2024, 1, 2, 9, 59, 59))], {"Alice"}),
    ([("order_ids", "!=", False)], {"Alice", "bob"}),
    ([("order_ids", "=", False)], {"Carol", "D_ve", None}),
    ([("order_ids.name", "=", "SO2")], {"bob"}),
    ([(1, "=", 1)], EVERYONE),
    ([], EVERYONE),
]


@pytest.mark.parametrize("domain, expected", PARTNER_DOMAINS,
                         ids=[str(domain) for domain, _ in PARTNER_DOMAINS])
def test_partner_domains(env, people, domain, expected):
    found = env["test.partner"].search(domain)
    assert names(found) == expected
    assert env["test.partner"].search_count(domain) == len(expected)


ORDER_DOMAINS = [
    (lambda p: [("partner_id.token", "=", "tA")], {"SO1"}),
    (lambda p: [("partner_id.name", "ilike", "o")], {"SO2"}),
    (lambda p: [("partner_id", "=", p["Alice"])], {"SO1"}),
    (lambda p: [("partner_id", "in", p["Alice"] | p["bob"])], {"SO1", "SO2"}),
    (lambda p: [("partner_id", "=", p["bob"].id)], {"SO2"}),
    (lambda p: [("partner_id", "=", False)], {"SO3"}),
    (lambda p: [("partner_id", "!=", p["bob"].id)], {"SO1", "SO3"}),
    (lambda p: [("partner_id", "=", "Alice")], {"SO1"}),
    (lambda p: [("partner_id", "!=", "Alice")], {"SO2", "SO3"}),
    (lambda p: [("id", "=", str(p["SO2"].id))], {"SO2"}),
    (lambda p: [("id", "in", [str(p["SO2"].id), p["SO3"].id])], {"SO2", "SO3"}),
    (lambda p: [("tag_ids", "in", [p["vip"].id])], {"SO1"}),
    (lambda p: [("tag_ids", "=", False)], {"SO2", "SO3"}),
    (lambda p: [("tag_ids.name", "=", "vip")], {"SO1"}),
    (lambda p: [("state", "=", "draft")], {"SO1", "SO2", "SO3"}),
]


@pytest.mark.parametrize("make_domain, expected", ORDER_DOMAINS)
def test_order_domains(env, people, make_domain, expected):
    assert names(env["test.order"].search(make_domain(people))) == expected


def test_default_order_limit_and_offset(env, people):
    partner = env["test.partner"]
    # _order = 'name'; unnamed last, as PostgreSQL sorts NULL
    assert [p.name for p in partner.search([])] == ["Alice", "Carol", "D_ve", "bob", False]
    assert [p.name for p in partner.search([], limit=2)] == ["Alice", "Carol"]
    assert [p.name for p in partner.search([], offset=3)] == ["bob", False]
    assert [p.name for p in partner.search([], offset=1, limit=1)] == ["Carol"]
    assert [p.name for p in partner.search([], order="age desc, name")] == \
        ["Carol", False, "D_ve", "Alice", "bob"]
    # _order = 'id desc'
    assert [o.name for o in env["test.order"].search([])] == ["SO3", "SO2", "SO1"]
    assert env["test.order"].search([], limit=1).name == "SO3"
    # a many2one orders by its comodel's order; no partner comes last
    assert [o.name for o in env["test.order"].search([], order="partner_id")] == \
        ["SO1", "SO2", "SO3"]
    assert env["test.order"].search([("name", "=", "SO9")], limit=1).name is False


@pytest.mark.parametrize("domain", [
    [("colour", "=", "red")],
    [("name", "resembles", "x")],
    [("name", "=")],
    ["|", ("name", "=", "x")],
    [("label", "=", "x")],
    [("name.token", "=", "x")],
    [("id", "=", "5; DROP TABLE test_order")],
    "name = 'x'",
])
def test_bad_domains_are_refused(env, domain):
    with pytest.raises(ValueError):
        env["test.order"].search(domain)


@pytest.mark.parametrize("order", ["name; DROP TABLE test_order", "colour", "line_ids",
                                   "name sideways"])
def test_bad_orders_are_refused(env, order):
    with pytest.raises(ValueError):
        env["test.order"].search([], order=order)


def test_values_are_bound_not_spliced(env, people):
    hostile = "x' OR '1'='1"
    assert not env["test.partner"].search([("name", "=", hostile)])
    assert not env["test.partner"].search([("name", "ilike", hostile)])
    env["test.partner"].create({"name": hostile})
    assert names(env["test.partner"].search([("name", "=", hostile)])) == {hostile}
    assert env["test.partner"].search_count([]) == 6


def test_one2many_and_count_helpers(env, people):
    partner = env["test.partner"]
    so1, so2 = people["SO1"], people["SO2"]
    assert names(partner.search([("order_ids", "in", [so1.id, so2.id])])) == {"Alice", "bob"}
    assert names(partner.search([("order_ids", "not in", [so1.id])])) == EVERYONE - {"Alice"}
    assert partner.search_count([], limit=2) == 2
    assert partner.name_search("LI") == [(people["Alice"].id, "Alice")]
    assert partner.search_read([("name", "=", "bob")], ["age"]) == \
        [{"id": people["bob"].id, "age": 20}]
