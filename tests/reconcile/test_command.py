"""``vantorel-host reconcile`` and the pass every serving worker runs in the background."""

from __future__ import annotations

import datetime
import sqlite3
import time
from typing import Any

import pytest

from vantorel_host.background import RunningServices, ServiceContext, services
from vantorel_host.cli import main
from vantorel_host.config import Settings
from vantorel_host.reconcile.lock import pass_lock
from vantorel_host.shop import build_registry, create_app, open_database
from vantorel_host.web.orm import Environment


@pytest.fixture
def database(tmp_path: Any, monkeypatch: pytest.MonkeyPatch) -> Settings:
    url = f"sqlite:///{tmp_path}/shop.db"
    monkeypatch.setenv("VANTOREL_DATABASE_URL", url)
    assert main(["initdb"]) == 0
    return Settings(database_url=url)


def expired_draft(settings: Settings) -> int:
    """An unpaid draft of ten minutes ago without a WeChat Pay order: expiry needs no call."""
    registry = build_registry()
    db = open_database(settings, registry)
    with db.cursor() as cr:
        order = Environment(cr, registry)["sale.order"].create({"phone": "139"})
        cr.execute(
            "UPDATE sale_order SET create_date = %s WHERE id = %s",
            [
                datetime.datetime.now(datetime.UTC).replace(tzinfo=None)
                - datetime.timedelta(minutes=10),
                order.id,
            ],
        )
    db.close()
    return order.id


def order_state(settings: Settings, order_id: int) -> str:
    registry = build_registry()
    db = open_database(settings, registry)
    with db.cursor() as cr:
        state = Environment(cr, registry)["sale.order"].browse(order_id).state
    db.close()
    return state


def test_a_shop_with_nothing_open_says_so(database: Settings, capsys: Any) -> None:
    assert main(["reconcile", "--dry-run"]) == 0
    assert capsys.readouterr().out == "nothing is open\n"


def test_a_pass_prints_each_action_and_a_summary(database: Settings, capsys: Any) -> None:
    order_id = expired_draft(database)
    assert main(["reconcile", "--dry-run"]) == 0
    assert capsys.readouterr().out.splitlines() == [
        f"would close and expire SO{datetime.date.today():%Y%m%d}{order_id:06d}",
        "would act on 1 open item (1 expire)",
    ]
    assert main(["reconcile"]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith(": cancelled") and lines[1] == "acted on 1 open item (1 expire)"
    assert order_state(database, order_id) == "cancel"


def test_a_pass_that_cannot_run_exits_non_zero(database: Settings, capsys: Any) -> None:
    registry = build_registry()
    db = open_database(database, registry)
    with pass_lock(db) as held:
        assert held
        assert main(["reconcile"]) == 3
    db.close()
    assert "another reconciliation pass is running" in capsys.readouterr().err


def test_serving_workers_run_a_pass_every_interval(database: Settings) -> None:
    assert [s.name for s in services(database.replace(reconcile_interval=0))] == []
    chosen = services(database.replace(reconcile_interval=0.05))
    assert [(s.name, s.scope) for s in chosen] == [("reconciler", "worker")]
    order_id = expired_draft(database)
    app = create_app(database)
    running = RunningServices()
    running.start(chosen, ServiceContext(database, app))
    try:
        deadline = time.monotonic() + 10
        while order_state(database, order_id) != "cancel":
            assert time.monotonic() < deadline, "no pass ran"
            time.sleep(0.05)
    finally:
        running.stop()
        app.db.close()


def test_a_pass_with_a_failed_action_exits_non_zero(database: Settings, capsys: Any) -> None:
    """A timer unit must show the pass as failed: here a trigger refuses the expiry's write."""
    expired_draft(database)
    raw = sqlite3.connect(database.database_url[len("sqlite:///") :])
    raw.execute(
        "CREATE TRIGGER refuse BEFORE UPDATE OF state ON sale_order"
        " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"
    )
    raw.commit()
    raw.close()
    assert main(["reconcile"]) == 1
    out = capsys.readouterr().out
    assert "failed: " in out and out.endswith("(1 expire), 1 failed\n")
