"""The start-up check, and the command line's answer to bad settings: one line, exit 1 or 2."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

from vantorel_host import demo_data as demo
from vantorel_host.check import configuration_problems
from vantorel_host.cli import main
from vantorel_host.shop import build_registry


@pytest.fixture
def ready(backend, make_database, simulator_settings, wechat_pay_keys, tmp_path):
    """A deployment that passes: keys, public HTTPS notify URLs, the records the routes need."""
    registry = build_registry()
    db = make_database(registry, backend)
    with db.cursor() as cr:
        cr.execute(
            "INSERT INTO api_config (name, app_id, secret) VALUES ('wxapi', %s, %s)",
            [demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET],
        )
        cr.execute("INSERT INTO account_config (name, effective) VALUES ('a', %s)", [True])
    key_file = tmp_path / "merchant.pem"
    key_file.write_text(wechat_pay_keys.merchant_private_key)
    settings = simulator_settings.replace(
        database_url=db.url,
        wechat_pay_private_key=str(key_file),
        wechat_pay_notify_url="https://shop.example.com/api/wechat_pay_notify",
        wechat_refund_notify_url="https://shop.example.com/api/wechat_refund_notify",
    )
    return settings, registry, db


def test_a_ready_deployment_has_no_problem(ready):
    settings, registry, _db = ready
    assert configuration_problems(settings, registry) == []


@pytest.mark.parametrize(
    ("changes", "problem"),
    [
        ({"wechat_pay_mchid": ""}, "VANTOREL_WECHAT_PAY_MCHID is not set"),
        (
            {"wechat_pay_private_key": "/nowhere/key.pem"},
            "VANTOREL_WECHAT_PAY_PRIVATE_KEY: neither",
        ),
        ({"wechat_pay_public_key": "-----BEGIN PUBLIC KEY-----\nxx\n"}, "PUBLIC_KEY: neither"),
        ({"wechat_pay_apiv3_key": "k" * 31}, "APIV3_KEY has 31 bytes"),
        ({"wechat_pay_notify_url": "http://shop.example.com/n"}, "HTTPS addresses only"),
        ({"wechat_refund_notify_url": "https://127.0.0.1/n"}, "not a public address"),
        ({"wechat_refund_notify_url": "https://10.1.2.3/n"}, "not a public address"),
        ({"pick_template_id": ""}, "VANTOREL_PICK_TEMPLATE_ID is not set"),
        (
            {"env": "production", "enable_test_routes": True},
            "VANTOREL_ENABLE_TEST_ROUTES is on",
        ),
    ],
)
def test_each_setting_problem_is_one_line(ready, changes, problem):
    settings, registry, _db = ready
    [line] = configuration_problems(settings.replace(**changes), registry)
    assert problem in line and "\n" not in line


@pytest.mark.parametrize(
    ("statement", "problem"),
    [
        ("DELETE FROM api_config", "no api.config record named 'wxapi'"),
        ("UPDATE account_config SET effective = FALSE", "no effective account.config"),
        ("DROP TABLE keyword_config", "the schema is not current (table keyword_config"),
    ],
)
def test_each_database_problem_is_one_line(ready, statement, problem):
    settings, registry, db = ready
    with db.cursor() as cr:
        cr.execute(statement)
    [line] = configuration_problems(settings, registry)
    assert problem in line


def run_cli(*args: str, **environ: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "vantorel_host.cli", *args],
        env={**os.environ, **environ},
        capture_output=True,
        text=True,
        timeout=60,
    )


@pytest.mark.parametrize(
    ("environ", "message"),
    [
        ({"VANTOREL_HTTP_TIMEOUT": "abc"}, "VANTOREL_HTTP_TIMEOUT=abc: not a number"),
        ({"VANTOREL_DB_POOL_SIZE": "0"}, "VANTOREL_DB_POOL_SIZE=0: must be at least 1"),
        ({"VANTOREL_ENV": "prod"}, "VANTOREL_ENV=prod: use one of development, production"),
        ({"VANTOREL_DATABASE_URL": "mysql://shop@db/shop"}, "use sqlite:///PATH or postgresql"),
        ({"VANTOREL_DATABASE_URL": "postgresql://postgres@127.0.0.1:1/x"}, "cannot use the Postg"),
    ],
)
@pytest.mark.parametrize("command", [["initdb"], ["serve"], ["export", "tuk.coupon"]])
def test_a_bad_setting_is_one_line_and_no_traceback(tmp_path, command, environ, message):
    environ = {"VANTOREL_DATABASE_URL": f"sqlite:///{tmp_path}/x.db", **environ}
    done = run_cli(*command, **environ)
    assert done.returncode in (1, 2)
    assert done.stderr.count("\n") == 1, done.stderr
    assert message in done.stderr and "Traceback" not in done.stderr


def test_serve_in_production_refuses_to_start_with_a_problem(tmp_path):
    url = f"sqlite:///{tmp_path}/x.db"
    assert run_cli("initdb", VANTOREL_DATABASE_URL=url).returncode == 0
    done = run_cli("serve", VANTOREL_DATABASE_URL=url, VANTOREL_ENV="production")
    assert done.returncode == 2
    assert "not serving" in done.stderr.splitlines()[-1]
    assert "configuration: no api.config record named 'wxapi'" in done.stderr


def test_check_command_lists_problems_and_exits_2(ready, monkeypatch, capsys):
    settings, _registry, _db = ready
    monkeypatch.setenv("VANTOREL_DATABASE_URL", settings.database_url)
    monkeypatch.setenv("VANTOREL_WECHAT_PAY_APIV3_KEY", "short")
    assert main(["check"]) == 2
    lines = capsys.readouterr().out.splitlines()
    assert "VANTOREL_WECHAT_PAY_APIV3_KEY has 5 bytes; WeChat Pay's APIv3 key has 32" in lines
    assert all(line.startswith("VANTOREL_") for line in lines)
