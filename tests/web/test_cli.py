"""The command line: schema, demo records, and records in and out as JSON lines."""

from __future__ import annotations

import json
import os
import sqlite3
import subprocess
import sys

import pytest

from vantorel_host.cli import main


@pytest.fixture
def database(tmp_path, monkeypatch):
    monkeypatch.setenv("VANTOREL_DATABASE_URL", f"sqlite:///{tmp_path}/shop.db")
    assert main(["initdb"]) == 0
    return tmp_path


def export(model: str, capsys) -> list[dict]:
    capsys.readouterr()
    assert main(["export", model]) == 0
    return [json.loads(line) for line in capsys.readouterr().out.splitlines()]


def test_seed_is_idempotent(database, capsys):
    assert main(["seed"]) == 0
    assert main(["seed"]) == 0
    assert "nothing to do" in capsys.readouterr().out
    assert [c["name"] for c in export("api.config", capsys)] == ["wxapi"]
    coupons = export("tuk.coupon", capsys)
    assert len(coupons) == 20 and {c["state"] for c in coupons} == {"draft"}


def test_import_creates_and_updates_then_exports(database, capsys):
    batch = database / "coupons.jsonl"
    rows = [
        {"name": "汉堡券", "code": "X1", "start_date": "2026-01-01", "end_date": "2026-03-31"},
        {"name": "汉堡券", "code": "X2"},
    ]
    batch.write_text("".join(json.dumps(r, ensure_ascii=False) + "\n" for r in rows))
    assert main(["import", "tuk.coupon", str(batch)]) == 0
    assert "2 created, 0 updated" in capsys.readouterr().out

    exported = export("tuk.coupon", capsys)
    assert [(c["code"], c["state"], c["start_date"], c["tuk_user_id"]) for c in exported] == [
        ("X1", "draft", "2026-01-01", None),
        ("X2", "draft", None, None),
    ]
    update = database / "update.jsonl"
    update.write_text(json.dumps({"id": exported[1]["id"], "state": "exchange"}) + "\n")
    assert main(["import", "tuk.coupon", str(update)]) == 0
    assert [c["state"] for c in export("tuk.coupon", capsys)] == ["draft", "exchange"]


@pytest.mark.parametrize(
    "bad_line",
    [
        '{"code": "Y2", "colour": "red"}',
        '{"code": "Y2", "state": "lost"}',
        '{"id": 999, "code": "Y2"}',
        "not json",
    ],
)
def test_a_bad_line_imports_nothing(database, capsys, bad_line):
    batch = database / "bad.jsonl"
    batch.write_text('{"code": "Y1"}\n' + bad_line + "\n")
    assert main(["import", "tuk.coupon", str(batch)]) == 1
    assert "line 2" in capsys.readouterr().err
    assert export("tuk.coupon", capsys) == []


def test_reimporting_an_export_never_takes_records_away_from_the_ones_it_names(
    database, capsys
):
    """An export of users, a phone number edited, the file imported again: the coupons the
    user exchanged since stay theirs (a list of child ids would have detached them)."""
    assert main(["seed"]) == 0
    [user, *_] = export("tuk.user", capsys)
    assert "coupon_ids" not in user  # the children carry the link, not the parent
    [coupon, *_] = export("tuk.coupon", capsys)
    exchange = database / "exchange.jsonl"
    exchange.write_text(
        json.dumps({"id": coupon["id"], "tuk_user_id": user["id"], "state": "exchange"}) + "\n"
    )
    assert main(["import", "tuk.coupon", str(exchange)]) == 0
    # an older export still carries the list (empty then): it is ignored
    edited = database / "users.jsonl"
    edited.write_text(json.dumps({**user, "phone": "13900000000", "coupon_ids": []}) + "\n")

    assert main(["import", "tuk.user", str(edited)]) == 0

    owners = {c["id"]: c["tuk_user_id"] for c in export("tuk.coupon", capsys)}
    assert owners[coupon["id"]] == user["id"]
    assert [u["phone"] for u in export("tuk.user", capsys) if u["id"] == user["id"]] == [
        "13900000000"
    ]


@pytest.mark.parametrize(
    ("row", "problem"),
    [
        ('{"name": "P", "unit_price": NaN}', "unit_price: nan is not a number"),
        ('{"name": "P", "unit_price": 1e400}', "unit_price: inf is not a number"),
        ('{"name": ["P"]}', "name takes text, not list"),
        ('{"name": "P", "type_id": 999}', "names a record that does not exist"),
    ],
)
def test_values_the_shop_cannot_keep_are_refused_by_name(database, capsys, row, problem):
    rows = database / "products.jsonl"
    rows.write_text(row + "\n")
    assert main(["import", "tuk.product", str(rows)]) == 1
    assert problem in capsys.readouterr().err
    assert export("tuk.product", capsys) == []


@pytest.mark.parametrize("command", [["ledger"], ["export", "tuk.user"], ["reconcile"]])
def test_a_command_on_a_database_that_is_not_there_makes_none(
    tmp_path, monkeypatch, capsys, command
):
    missing = tmp_path / "typo.db"
    monkeypatch.setenv("VANTOREL_DATABASE_URL", f"sqlite:///{missing}")
    assert main(command) == 2
    assert "vantorel-host initdb" in capsys.readouterr().err
    assert not missing.exists()


def test_in_production_only_initdb_changes_the_schema(database, monkeypatch, capsys):
    raw = sqlite3.connect(database / "shop.db")
    raw.execute("DROP TABLE keyword_config")
    raw.commit()
    raw.close()
    monkeypatch.setenv("VANTOREL_ENV", "production")
    assert main(["ledger"]) == 2
    assert "the schema is not current" in capsys.readouterr().err
    assert main(["initdb"]) == 0
    assert main(["ledger"]) == 0


def test_initdb_does_not_print_the_database_password(monkeypatch, capsys, make_database):
    from vantorel_host.shop import build_registry

    db = make_database(build_registry(), "postgresql")
    url = db.url.replace("postgresql://postgres@", "postgresql://postgres:Sup3rSecret@", 1)
    monkeypatch.setenv("VANTOREL_DATABASE_URL", url)
    assert main(["initdb"]) == 0
    printed = capsys.readouterr()
    assert "database ready" in printed.out and "Sup3rSecret" not in printed.out + printed.err


def test_an_export_read_by_a_pipe_closed_early_ends_quietly(database):
    script = (
        f"{sys.executable} -m vantorel_host.cli export tuk.coupon | head -1 >/dev/null;"
        " echo ${PIPESTATUS[0]}"
    )
    assert main(["seed"]) == 0
    done = subprocess.run(
        ["bash", "-c", script], capture_output=True, text=True, timeout=60, env=os.environ
    )
    assert done.stderr == "" and done.stdout.strip() in ("0", "141")
