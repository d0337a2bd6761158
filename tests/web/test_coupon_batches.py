"""Coupon batches from the command line: unique codes, imports by key, issued batches."""

from __future__ import annotations

import csv
import io
import json

import pytest

from vantorel_host.cli import main
from vantorel_host.shop import build_registry
from vantorel_host.web.orm import SchemaError


@pytest.fixture
def database(backend, make_database, monkeypatch):
    db = make_database(build_registry(), backend)
    monkeypatch.setenv("VANTOREL_DATABASE_URL", db.url)
    with db.cursor() as cr:
        cr.execute("INSERT INTO tuk_product (name, unit_price) VALUES ('米饭', 3)")
        cr.execute("SELECT id FROM tuk_product")
        db.product_id = cr.fetchone()[0]
    return db


def coupons(db) -> list[tuple]:
    with db.cursor() as cr:
        cr.execute("SELECT code, state, name, start_date FROM tuk_coupon ORDER BY code")
        return [(code, state, name, str(start or "")) for code, state, name, start in cr.fetchall()]


def test_schema_upgrade_refuses_and_lists_duplicate_codes(database):
    with database.cursor() as cr:
        if cr.dialect == "postgresql":
            cr.execute("ALTER TABLE tuk_coupon DROP CONSTRAINT tuk_coupon_code_uniq")
        else:
            cr.execute("DROP INDEX tuk_coupon_code_uniq")
        for code in ["A", "A", "B", "B", "B", "C", None, None]:
            cr.execute("INSERT INTO tuk_coupon (code, state) VALUES (%s, 'draft')", [code])
    with pytest.raises(SchemaError) as refused:
        database.init_schema(build_registry())
    assert "repeat: 'B' (3 rows), 'A' (2 rows);" in str(refused.value)
    assert database.pending_schema(build_registry()) == [
        "constraint tuk_coupon_code_uniq (unique(code)) is missing"
    ]


JSON_BATCH = "\n".join(
    json.dumps(row, ensure_ascii=False)
    for row in [
        {"code": "K1", "name": "米饭券", "start_date": "2026-01-01"},
        {"code": "K2", "name": "米饭券"},
    ]
)
CSV_BATCH = "code,name,start_date\nK1,米饭券,2026-01-01\nK2,米饭券,\n"


@pytest.mark.parametrize(("suffix", "text"), [("jsonl", JSON_BATCH), ("csv", CSV_BATCH)])
def test_importing_a_batch_twice_by_key_keeps_one_coupon_per_code(
    database, tmp_path, capsys, suffix, text
):
    batch = tmp_path / f"batch.{suffix}"
    batch.write_text(text, encoding="utf-8")
    assert main(["import", "tuk.coupon", str(batch), "--key", "code"]) == 0
    assert "2 created, 0 updated" in capsys.readouterr().out
    batch.write_text(text.replace("2026-01-01", "2026-02-01"), encoding="utf-8")
    assert main(["import", "tuk.coupon", str(batch), "--key", "code"]) == 0
    assert "0 created, 2 updated" in capsys.readouterr().out
    assert coupons(database) == [
        ("K1", "draft", "米饭券", "2026-02-01"),
        ("K2", "draft", "米饭券", ""),
    ]


def test_without_a_key_a_known_code_is_refused(database, tmp_path, capsys):
    batch = tmp_path / "batch.csv"
    batch.write_text(CSV_BATCH, encoding="utf-8")
    assert main(["import", "tuk.coupon", str(batch)]) == 0
    assert main(["import", "tuk.coupon", str(batch)]) == 1
    err = capsys.readouterr().err.splitlines()
    assert err[0].startswith("line 2: breaks a uniqueness rule") and "--key" in err[0]
    assert err[1].startswith("line 3: ") and err[2] == "nothing imported: 2 bad row(s)"
    assert len(coupons(database)) == 2


def test_a_dry_run_checks_every_row_and_writes_nothing(database, tmp_path, capsys):
    batch = tmp_path / "batch.csv"
    batch.write_text(CSV_BATCH, encoding="utf-8")
    assert main(["import", "tuk.coupon", str(batch), "--key", "code", "--dry-run"]) == 0
    assert "2 would be created" in capsys.readouterr().out
    assert coupons(database) == []


def test_every_bad_row_is_reported_by_line_and_nothing_is_written(database, tmp_path, capsys):
    batch = tmp_path / "batch.csv"
    batch.write_text(
        "code,name,state,product_id\n"
        "G1,ok,draft,\n"
        "G2,bad state,lost,\n"
        "\n"
        "G1,again,draft,\n"
        ",no code,draft,\n"
        "G5,bad product,draft,abc\n"
        "G6,short row\n"
        "G7,ok,draft,\n",
        encoding="utf-8",
    )
    assert main(["import", "tuk.coupon", str(batch), "--key", "code"]) == 1
    err = capsys.readouterr().err.splitlines()
    assert [line.split(":")[0] for line in err[:-1]] == [
        "line 3",
        "line 5",
        "line 6",
        "line 7",
        "line 8",
    ]
    assert "'G1' is also on line 2" in err[1] and err[2] == "line 6: no code"
    assert coupons(database) == []


def test_coupons_issue_writes_a_csv_of_unguessable_codes(database, tmp_path, capsys):
    out = tmp_path / "issued.csv"
    argv = ["coupons", "issue", "--product", str(database.product_id), "--count", "5"]
    dates = ["--start", "2026-03-01", "--end", "2026-03-31"]
    assert main([*argv, *dates, "--output", str(out)]) == 0
    assert capsys.readouterr().out == f"5 coupons issued for product {database.product_id}: {out}\n"
    rows = list(csv.DictReader(io.StringIO(out.read_text(encoding="utf-8"))))
    codes = [row["code"] for row in rows]
    assert len(set(codes)) == 5 and all(len(code) >= 12 for code in codes)
    assert {(r["product_id"], r["start_date"], r["end_date"]) for r in rows} == {
        (str(database.product_id), "2026-03-01", "2026-03-31")
    }
    assert sorted(c[0] for c in coupons(database)) == sorted(codes)
    # a second batch never repeats a code
    assert main(argv) == 0
    second = list(csv.DictReader(io.StringIO(capsys.readouterr().out)))
    assert len(second) == 5 and not {r["code"] for r in second} & set(codes)


@pytest.mark.parametrize(
    ("argv", "message"),
    [
        (["--product", "999", "--count", "2"], "no coupon issued: 商品 999 不存在"),
        (
            [
                "--product",
                "{product}",
                "--count",
                "2",
                "--start",
                "2026-02-01",
                "--end",
                "2026-01-01",
            ],
            "no coupon issued: 结束日期早于开始日期",
        ),
    ],
)
def test_coupons_issue_refusals_are_one_line(database, capsys, argv, message):
    argv = [a.replace("{product}", str(database.product_id)) for a in argv]
    assert main(["coupons", "issue", *argv]) == 1
    assert capsys.readouterr().err == f"vantorel-host: {message}\n"
    assert coupons(database) == []


def test_the_records_the_routes_need_are_imported_as_the_readme_says(database, tmp_path):
    app = tmp_path / "wxapi.jsonl"
    app.write_text('{"name": "wxapi", "app_id": "wx1", "secret": "s1"}\n')
    accounts = tmp_path / "accounts.csv"
    accounts.write_text("name,effective,ticket,deviceid\na,true,t1,d1\nb,false,t2,d2\n")
    assert main(["import", "api.config", str(app), "--key", "name"]) == 0
    app.write_text('{"name": "wxapi", "app_id": "wx2", "secret": "s2"}\n')
    assert main(["import", "api.config", str(app), "--key", "name"]) == 0
    assert main(["import", "account.config", str(accounts)]) == 0
    with database.cursor() as cr:
        cr.execute("SELECT app_id, secret FROM api_config")
        assert cr.fetchall() == [("wx2", "s2")]
        cr.execute("SELECT name, effective FROM account_config ORDER BY name")
        assert [(name, bool(effective)) for name, effective in cr.fetchall()] == [
            ("a", True),
            ("b", False),
        ]
