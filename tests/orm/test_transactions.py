"""Transactions: commit and rollback, conflicts between concurrent ones, Odoo's retry, row locks."""

from __future__ import annotations

import threading
import time

import pytest

from vantorel_host.web.orm import Environment, IntegrityError, TransactionConflict, retrying

from .conftest import REGISTRY


@pytest.fixture
def counter(db) -> int:
    with db.cursor() as cr:
        return Environment(cr, REGISTRY)["test.partner"].create({"name": "counter", "age": 0}).id


def age_of(db, partner_id: int) -> int:
    with db.cursor() as cr:
        cr.execute("SELECT age FROM test_partner WHERE id = %s", [partner_id])
        return cr.fetchone()[0]


def test_block_commits_at_the_end_and_rolls_back_on_an_exception(db):
    with db.cursor() as cr:
        Environment(cr, REGISTRY)["test.tag"].create({"name": "kept"})
    with pytest.raises(RuntimeError):
        with db.cursor() as cr:
            Environment(cr, REGISTRY)["test.tag"].create({"name": "dropped"})
            raise RuntimeError("handler failed")
    with db.cursor() as cr:
        cr.execute("SELECT name FROM test_tag ORDER BY id")
        assert cr.fetchall() == [("kept",)]
        assert cr.dictfetchall() == []
        cr.execute("SELECT id, name FROM test_tag")
        assert [row["name"] for row in cr.dictfetchall()] == ["kept"]


def test_cursor_time_and_placeholders(db, backend):
    with db.cursor() as cr:
        assert cr.dialect == backend
        now = cr.now()
        assert now.tzinfo is None and now.microsecond == 0 and cr.now() == now
        cr.execute("SELECT %s, %s, 'a%%b'", ["x", 2])
        assert cr.fetchone() == ("x", 2, "a%b")
        cr.execute("SELECT %(first)s", {"first": "named"})
        assert cr.fetchone() == ("named",)
        cr.execute("SELECT 'a%b'")
        assert cr.fetchone() == ("a%b",)
        cr.execute("UPDATE test_tag SET name = 'x' WHERE id < 0")
        assert cr.rowcount == 0


def test_postgresql_runs_at_repeatable_read(make_database, pg_server_url):
    db = make_database(REGISTRY, "postgresql")
    with db.cursor() as cr:
        cr.execute("SHOW transaction_isolation")
        assert cr.fetchone() == ("repeatable read",)


def test_savepoint_undoes_only_its_block_and_the_cache_follows(env):
    kept = env["test.tag"].create({"name": "kept"})
    with pytest.raises(IntegrityError):
        with env.cr.savepoint():
            env["test.order"].create({"name": "SO1"})
            kept.name = "renamed"
            env["test.order"].create({"name": "SO1"})
    assert kept.name == "kept"
    assert not env["test.order"].search([])
    env["test.order"].create({"name": "SO1"})  # the transaction is still usable


def test_concurrent_update_of_one_row_is_a_conflict(db, counter):
    late, early = db.cursor(), db.cursor()
    try:
        late.execute("SELECT age FROM test_partner WHERE id = %s", [counter])  # its snapshot
        early.execute("UPDATE test_partner SET age = 1 WHERE id = %s", [counter])
        early.commit()
        with pytest.raises(TransactionConflict) as info:
            late.execute("UPDATE test_partner SET age = 2 WHERE id = %s", [counter])
        assert info.value.__cause__ is not None
    finally:
        late.rollback()
        late.close()
        early.close()
    assert age_of(db, counter) == 1


def test_retrying_runs_the_transaction_again_after_a_conflict(db, counter):
    attempts = []

    def bump(cr):
        attempts.append(cr)
        partner = Environment(cr, REGISTRY)["test.partner"].browse(counter)
        age = partner.age
        if len(attempts) == 1:
            with db.cursor() as other:
                other.execute("UPDATE test_partner SET age = age + 10 WHERE id = %s", [counter])
        partner.age = age + 1
        return partner.age

    assert retrying(db, bump) == 11
    assert len(attempts) == 2 and attempts[0] is not attempts[1]
    assert age_of(db, counter) == 11


def test_retrying_gives_up_after_the_last_attempt(db, monkeypatch):
    pauses = []
    monkeypatch.setattr("vantorel_host.web.orm.retry.time.sleep", pauses.append)
    calls = []

    def always_conflicts(cr):
        calls.append(1)
        raise TransactionConflict(f"attempt {len(calls)}")

    with pytest.raises(TransactionConflict, match="attempt 5"):
        retrying(db, always_conflicts)
    assert len(calls) == 5
    assert len(pauses) == 4
    assert all(0 <= pause <= 2 ** attempt for attempt, pause in enumerate(pauses, 1))


@pytest.mark.parametrize("error", [KeyError("boom"), "integrity"])
def test_retrying_does_not_retry_other_errors_and_rolls_back(db, error):
    calls = []

    def fail(cr):
        calls.append(1)
        env = Environment(cr, REGISTRY)
        env["test.order"].create({"name": "SO1"})
        if error == "integrity":
            env["test.order"].create({"name": "SO1"})
        raise error

    with pytest.raises(IntegrityError if error == "integrity" else KeyError):
        retrying(db, fail)
    assert calls == [1]
    with db.cursor() as cr:
        assert not Environment(cr, REGISTRY)["test.order"].search([])


def test_select_for_update_serialises_two_transactions(db, counter):
    start = threading.Barrier(2, timeout=10)
    sections: list[tuple[float, float]] = []
    errors: list[BaseException] = []

    def increment(cr):
        if not getattr(threading.current_thread(), "started", False):
            threading.current_thread().started = True
            start.wait()
        cr.execute("SELECT age FROM test_partner WHERE id = %s FOR UPDATE", [counter])
        entered = time.monotonic()
        (age,) = cr.fetchone()
        time.sleep(0.3)
        cr.execute("UPDATE test_partner SET age = %s WHERE id = %s", [age + 1, counter])
        sections.append((entered, time.monotonic()))

    def run():
        try:
            retrying(db, increment)
        except BaseException as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert not errors
    assert age_of(db, counter) == 2
    first, second = sorted(sections)
    assert second[0] >= first[1]


def test_for_update_nowait_fails_at_once_while_another_holds_the_lock(db, counter):
    holder, waiter = db.cursor(), db.cursor()
    try:
        holder.execute("SELECT id FROM test_partner WHERE id = %s FOR UPDATE", [counter])
        started = time.monotonic()
        with pytest.raises(TransactionConflict):
            waiter.execute("SELECT id FROM test_partner WHERE id = %s FOR UPDATE NOWAIT",
                           [counter])
        assert time.monotonic() - started < 2
    finally:
        for cr in (waiter, holder):
            cr.rollback()
            cr.close()


def test_environments_of_one_transaction_share_their_cache(db, counter):
    with db.cursor() as cr:
        first, second = Environment(cr, REGISTRY), Environment(cr, REGISTRY)
        partner = first["test.partner"].browse(counter)
        assert second["test.partner"].browse(counter).age == 0
        partner.age = 5
        assert second["test.partner"].browse(counter).age == 5
        cr.rollback()
        assert second["test.partner"].browse(counter).age == 0
