"""read_group, lazy and one level at a time, as the menu synchronisation uses it."""

from __future__ import annotations

import pytest


@pytest.fixture
def catalogue(env):
    drinks, food, empty = env["test.category"].create([
        {"name": "drinks", "sequence": 2}, {"name": "food", "sequence": 1},
        {"name": "unused", "sequence": 3}])
    env["test.product"].create([
        {"name": "tea", "price": 2.5, "stock": 3, "category_id": drinks.id},
        {"name": "coffee", "price": 4.0, "stock": 1, "category_id": drinks.id},
        {"name": "rice", "price": 6.0, "stock": 10, "category_id": food.id},
        {"name": "stray", "price": 1.0},
        {"name": "lost", "price": 0.5, "stock": 2},
    ])
    return {"drinks": drinks, "food": food, "unused": empty}


def test_groups_by_many2one_in_comodel_order_with_the_empty_group_last(env, catalogue):
    groups = env["test.product"].read_group(
        domain=[], fields=["name", "price", "stock", "category_id"], groupby=["category_id"])
    food, drinks = catalogue["food"], catalogue["drinks"]
    assert groups == [
        {"category_id_count": 1, "price": 6.0, "stock": 10, "category_id": (food.id, "food"),
         "__domain": [("category_id", "=", food.id)]},
        {"category_id_count": 2, "price": 6.5, "stock": 4, "category_id": (drinks.id, "drinks"),
         "__domain": [("category_id", "=", drinks.id)]},
        {"category_id_count": 2, "price": 1.5, "stock": 2, "category_id": False,
         "__domain": [("category_id", "=", False)]},
    ]
    for group in groups:
        products = env["test.product"].search(group["__domain"])
        assert len(products) == group["category_id_count"]


def test_group_domain_is_anded_with_the_search_domain(env, catalogue):
    groups = env["test.product"].read_group(
        [("price", ">", 2)], ["price"], "category_id")
    drinks = catalogue["drinks"]
    assert [g["category_id"][1] for g in groups] == ["food", "drinks"]
    assert groups[1]["__domain"] == ["&", ("category_id", "=", drinks.id), ("price", ">", 2)]
    assert env["test.product"].search(groups[1]["__domain"]).mapped("name") == ["tea", "coffee"]


def test_groups_by_a_scalar_field_and_lazy_context(env, catalogue):
    env["test.product"].search([("name", "=", "lost")]).stock = 0
    groups = env["test.product"].read_group([], ["price:max"], ["stock", "category_id"])
    assert [g["stock"] for g in groups] == [0, 1, 3, 10, False]
    assert groups[0]["stock_count"] == 1 and groups[-1]["__domain"] == [("stock", "=", False)]
    assert groups[0]["__context"] == {"group_by": ["category_id"]}
    assert groups[3]["price"] == 6.0


def test_orderby_limit_offset_and_no_groupby(env, catalogue):
    groups = env["test.product"].read_group([], ["price"], ["category_id"],
                                            orderby="price desc", limit=2)
    assert [g["price"] for g in groups] == [6.5, 6.0]
    groups = env["test.product"].read_group([], ["price"], ["category_id"], offset=2)
    assert [g["category_id"] for g in groups] == [False]
    [total] = env["test.product"].read_group([("price", "<", 3)], ["price"], [])
    assert total == {"__count": 3, "price": 4.0, "__domain": [("price", "<", 3)]}
    assert env["test.product"].read_group([("name", "=", "none")], ["price"], ["category_id"]) \
        == []


@pytest.mark.parametrize("fields, groupby", [
    (["colour"], ["category_id"]), (["price"], ["colour"]), (["price"], ["create_date"]),
    (["price:median"], ["category_id"]),
])
def test_bad_read_group_arguments(env, fields, groupby):
    with pytest.raises(ValueError):
        env["test.product"].read_group([], fields, groupby)
