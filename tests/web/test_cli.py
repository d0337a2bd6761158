"""The command line: schema, demo records, and records in and out as JSON lines."""

from __future__ import annotations

import json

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
