"""Small models that exercise the records layer, and a fresh database per test on each backend."""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from vantorel_host.web.orm import Database, Environment, Registry, api, fields, models


class Partner(models.Model):
    _name = "test.partner"
    _order = "name"

    name = fields.Char()
    token = fields.Char(index=True)
    active = fields.Boolean()
    age = fields.Integer()
    score = fields.Float()
    kind = fields.Selection([("a", "A"), ("b", "B")])
    note = fields.Text()
    birthday = fields.Date()
    seen = fields.Datetime()
    order_ids = fields.One2many("test.order", "partner_id")


class Category(models.Model):
    _name = "test.category"
    _order = "sequence, name"

    name = fields.Char()
    sequence = fields.Integer()


class Product(models.Model):
    _name = "test.product"

    name = fields.Char(required=True)
    price = fields.Float()
    stock = fields.Integer()
    category_id = fields.Many2one("test.category")


class Tag(models.Model):
    _name = "test.tag"

    name = fields.Char()


class Order(models.Model):
    _name = "test.order"
    _order = "id desc"
    _sql_constraints = [("name_uniq", "unique(name)", "The order number must be unique.")]

    name = fields.Char(copy=False)
    state = fields.Selection([("draft", "Draft"), ("paid", "Paid")], default="draft")
    partner_id = fields.Many2one("test.partner", ondelete="set null", index=True)
    line_ids = fields.One2many("test.order.line", "order_id")
    tag_ids = fields.Many2many("test.tag")
    amount = fields.Float(compute="_compute_totals", store=True)
    number = fields.Integer(compute="_compute_totals", store=True)
    label = fields.Char(compute="_compute_label")

    @api.depends("line_ids.total_price")
    def _compute_totals(self):
        for order in self:
            order.amount = sum(order.line_ids.mapped("total_price"))
            order.number = len(order.line_ids)

    @api.depends("name", "state")
    def _compute_label(self):
        for order in self:
            order.label = f"{order.name}/{order.state}"


class OrderLine(models.Model):
    _name = "test.order.line"

    order_id = fields.Many2one("test.order", ondelete="cascade")
    product_id = fields.Many2one("test.product", ondelete="restrict")
    quantity = fields.Integer(default=1)
    unit_price = fields.Float()
    total_price = fields.Float(compute="_compute_total_price", store=True)
    state = fields.Selection([("wait", "Wait"), ("done", "Done")], default="wait")

    @api.depends("quantity", "unit_price")
    def _compute_total_price(self):
        for line in self:
            line.total_price = line.quantity * line.unit_price


REGISTRY = Registry([Partner, Category, Product, Tag, Order, OrderLine])


@pytest.fixture
def db(make_database, backend: str) -> Database:
    return make_database(REGISTRY, backend)


@pytest.fixture
def env(db: Database) -> Iterator[Environment]:
    """An environment on one open transaction, committed at the end of the test."""
    with db.cursor() as cr:
        yield Environment(cr, REGISTRY)


@pytest.fixture
def new_env(db: Database):
    """Environments on further transactions of the same database (each committed on exit)."""
    cursors = []

    def make() -> Environment:
        cr = db.cursor()
        cursors.append(cr)
        return Environment(cr, REGISTRY)

    yield make
    for cr in cursors:
        if not cr.closed:
            cr.rollback()
            cr.close()
