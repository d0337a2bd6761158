"""The schema made from the models: idempotent, completed with new columns, with the
constraints and the ondelete rules of the fields."""

from __future__ import annotations

import pytest

from vantorel_host.web.orm import Environment, IntegrityError, Registry, fields, models

from .conftest import Category, Order, OrderLine, Partner, Product, Tag


class Shop(models.Model):
    _name = "test.shop"
    _sql_constraints = [("code_uniq", "unique(code)", "The shop code must be unique."),
                        ("size_positive", "check(size >= 0)", "Size cannot be negative.")]

    code = fields.Char(required=True)
    size = fields.Integer()


class ShopWithCity(models.Model):
    _inherit = "test.shop"

    city = fields.Char(index=True)
    opened = fields.Boolean(default=True)
    parent_id = fields.Many2one("test.shop", ondelete="cascade")
    tag_ids = fields.Many2many("test.shop", "test_shop_tag_rel", "shop_id", "other_id")


def test_init_schema_again_adds_missing_columns_and_keeps_rows(make_database, backend):
    db = make_database(Registry([Shop]), backend)
    with db.cursor() as cr:
        Environment(cr, Registry([Shop]))["test.shop"].create({"code": "A"})
    wider = Registry([Shop, ShopWithCity])
    db.init_schema(wider)
    db.init_schema(wider)
    with db.cursor() as cr:
        env = Environment(cr, wider)
        old = env["test.shop"].search([])
        assert old.code == "A" and old.city is False and old.opened is False
        new = env["test.shop"].create({"code": "B", "city": "Wuhan", "parent_id": old.id,
                                       "tag_ids": [(4, old.id)]})
        assert new.opened is True and new.tag_ids == old
        assert env["test.shop"].search([("city", "=", "Wuhan")]) == new
        old.unlink()
        assert not new.exists()


def test_sql_constraints_and_required_columns(make_database, backend):
    registry = Registry([Shop])
    db = make_database(registry, backend)
    for vals, message in [({"code": "A", "size": -1}, "Size cannot be negative."),
                          ({"size": 1}, None)]:
        with db.cursor() as cr:
            with pytest.raises(IntegrityError) as info:
                Environment(cr, registry)["test.shop"].create(vals)
            if message:
                assert info.value.message == message
    with db.cursor() as cr:
        shops = Environment(cr, registry)["test.shop"]
        shops.create({"code": "A"})
        with pytest.raises(IntegrityError, match="The shop code must be unique."):
            shops.create({"code": "A"})


def test_ondelete_rules_are_applied_and_the_cache_follows(env):
    partner = env["test.partner"].create({"name": "alice"})
    product = env["test.product"].create({"name": "tea"})
    order = env["test.order"].create({"name": "SO1", "partner_id": partner.id, "line_ids": [
        (0, 0, {"product_id": product.id})]})
    line = order.line_ids
    assert order.partner_id == partner and line.product_id == product
    partner.unlink()  # set null
    assert order.exists() and not order.partner_id
    with pytest.raises(IntegrityError):
        with env.cr.savepoint():
            product.unlink()  # restrict
    order.unlink()  # cascade
    assert not line.exists()
    product.unlink()
    assert not env["test.product"].search([])


def test_registry_refuses_broken_models():
    class Dangling(models.Model):
        _name = "test.dangling"
        thing_id = fields.Many2one("test.nowhere")

    class BadInverse(models.Model):
        _name = "test.bad"
        order_ids = fields.One2many("test.order", "name")

    class BadOrder(models.Model):
        _name = "test.bad.order"
        _order = "missing desc"

    shop_models = [Partner, Category, Product, Tag, Order, OrderLine]
    for classes in ([Dangling], [*shop_models, BadInverse], [*shop_models, BadOrder]):
        with pytest.raises(TypeError):
            Registry(classes)
