"""Field values: what writes accept, what reads give back, and the magic dates."""

from __future__ import annotations

import datetime
import time

import pytest

from vantorel_host.web.orm import (
    Environment,
    InvalidText,
    Registry,
    ValidationError,
    api,
    fields,
    models,
)

D = datetime.date
DT = datetime.datetime


@pytest.mark.parametrize("field, written, expected", [
    ("birthday", "2024-02-29", D(2024, 2, 29)),
    ("birthday", D(2024, 2, 29), D(2024, 2, 29)),
    ("birthday", DT(2024, 2, 29, 23, 59), D(2024, 2, 29)),
    ("birthday", False, False),
    ("seen", "2024-02-29 13:14:15", DT(2024, 2, 29, 13, 14, 15)),
    ("seen", "2024-02-29", DT(2024, 2, 29)),
    ("seen", DT(2024, 2, 29, 13, 14, 15, 999999), DT(2024, 2, 29, 13, 14, 15)),
    ("seen", D(2024, 2, 29), DT(2024, 2, 29)),
    ("seen", None, False),
    ("age", "42", 42),
    ("age", False, 0),
    ("score", "2.5", 2.5),
    ("score", None, 0.0),
    ("active", 1, True),
    ("name", "", ""),
    ("name", 123, "123"),
    ("name", "caf\u00e9".encode(), "caf\u00e9"),
    ("kind", "b", "b"),
    ("kind", False, False),
])
def test_written_values_read_back_from_cache_and_database(env, field, written, expected):
    partner = env["test.partner"].create({field: written})
    assert partner[field] == expected and type(partner[field]) is type(expected)
    env.invalidate_all()
    assert partner[field] == expected and type(partner[field]) is type(expected)


@pytest.mark.parametrize("field, written, message", [
    ("kind", "c", "Wrong value for test.partner.kind: 'c'"),
    ("birthday", "29/02/2024", "Wrong value for test.partner.birthday"),
    ("seen", "yesterday", "Wrong value for test.partner.seen"),
    ("seen", DT(2024, 1, 1, tzinfo=datetime.UTC), "naive"),
    ("age", "many", "Wrong value for test.partner.age"),
    ("age", 2**31, "out of range"),
    ("name", b"\xff", "not UTF-8"),
])
def test_invalid_values_are_refused(env, field, written, message):
    partner = env["test.partner"].create({})
    with pytest.raises(ValueError, match=message):
        partner.write({field: written})
    with pytest.raises(ValueError, match=message):
        env["test.partner"].create({field: written})


def test_selection_default_and_validation_on_assignment(env):
    order = env["test.order"].create({"name": "SO1"})
    assert order.state == "draft"
    with pytest.raises(ValueError, match=r"Wrong value for test.order.state: 'x'"):
        order.state = "x"
    assert order.state == "draft"


@pytest.mark.parametrize("value", ["id", "record", "str", "read"])
def test_many2one_accepts_an_id_a_record_or_false(env, value):
    alice = env["test.partner"].create({"name": "alice"})
    given = {"id": alice.id, "record": alice, "str": str(alice.id),
             "read": (alice.id, "alice")}[value]
    order = env["test.order"].create({"name": "SO1", "partner_id": given})
    assert order.partner_id == alice
    order.partner_id = False
    assert not order.partner_id and order.partner_id._name == "test.partner"
    order.write({"partner_id": given})
    env.invalidate_all()
    assert order.partner_id.name == "alice"


def test_many2one_refuses_several_records_or_another_model(env):
    partners = env["test.partner"].create([{}, {}])
    tag = env["test.tag"].create({})
    for bad in (partners, tag, "alice"):
        with pytest.raises(ValueError, match="Wrong value for test.order.partner_id"):
            env["test.order"].create({"partner_id": bad})


def test_create_date_is_the_transaction_start_for_every_record(db, new_env):
    env = new_env()
    first = env["test.tag"].create({"name": "first", "create_date": "2001-01-01 00:00:00"})
    time.sleep(1.1)
    second = env["test.tag"].create({"name": "second"})
    stamp = first.create_date
    assert isinstance(stamp, DT) and stamp.tzinfo is None and stamp.microsecond == 0
    assert second.create_date == stamp == first.write_date == env.cr.now()
    utc_now = DT.now(datetime.UTC).replace(tzinfo=None)
    assert abs((utc_now - stamp).total_seconds()) < 10
    env.cr.commit()
    time.sleep(1.1)
    later = new_env()
    again = later["test.tag"].browse(first.id)
    again.write({"name": "renamed", "write_date": "2001-01-01 00:00:00"})
    later.invalidate_all()
    assert again.create_date == stamp
    assert again.write_date == later.cr.now() > stamp


class Voucher(models.Model):
    _name = "test.voucher"

    code = fields.Char()
    value = fields.Float(digits=(16, 2))

    @api.constrains("value")
    def _check_value(self):
        for voucher in self:
            if voucher.value < 0:
                raise ValidationError(f"{voucher.code}: a voucher cannot be worth less than 0")


def test_python_constraints_run_after_create_and_relevant_writes(make_database, backend):
    registry = Registry([Voucher])
    db = make_database(registry, backend)
    with db.cursor() as cr:
        vouchers = Environment(cr, registry)["test.voucher"]
        voucher = vouchers.create({"code": "V1", "value": 0.1 + 0.2})
        assert voucher.value == 0.3
        with pytest.raises(ValidationError, match="V2: a voucher"):
            vouchers.create({"code": "V2", "value": -1})
        voucher.code = "renamed"
        with pytest.raises(ValidationError):
            voucher.value = -5


def test_a_nul_character_is_refused_alike_on_both_databases(env):
    partner = env["test.partner"].create({"name": "kept"})
    with pytest.raises(InvalidText, match="name: must not contain a NUL character"):
        partner.name = "a\x00b"
    with pytest.raises(InvalidText):
        env["test.partner"].create({"name": "\x00"})
    with pytest.raises(InvalidText):
        env["test.partner"].search([("name", "=", "a\x00b")])
    env.invalidate_all()
    assert partner.name == "kept"
