"""No secret in a log or a reply: the whole customer journey, then every log it wrote, grepped
for every secret the test configured; and the tracebacks of an unreachable WeChat."""

from __future__ import annotations

import io
import logging
from collections.abc import Iterator
from typing import Any

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.demo import Journey
from vantorel_host.shop import create_app
from vantorel_simulators.server import start

GEOCODER_KEY = "7QHTM-KD2ZP-WX8NV-R4CJE-LB6GY-3FMUA"  # fixed in the store controller


@pytest.fixture
def server_log() -> Iterator[io.StringIO]:
    """Everything the process logs, at every level, as the server log would hold it."""
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
    root = logging.getLogger()
    level = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    try:
        yield stream
    finally:
        root.removeHandler(handler)
        root.setLevel(level)


def api_log_text(shop: Any) -> str:
    return "\n".join(f"{e['title']} {e['log']}" for e in shop.logs())


def pem_body_lines(pem: str) -> list[str]:
    return [line for line in pem.splitlines() if line and not line.startswith("-----")]


def test_a_whole_journey_logs_no_secret(
    shop: Any, server_log: io.StringIO, capfd: pytest.CaptureFixture[str]
) -> None:
    sims = shop.sims
    shop.ready_for_demo_journey()
    journey = Journey(shop.url, sims.wechat.url, say=lambda line: None, poll_seconds=30)
    replies: list[str] = []
    journey.http.hooks["response"].append(lambda reply, **_: replies.append(reply.text))

    journey.run()

    with shop.env() as env:
        user_tokens = env["tuk.user"].search([]).mapped("token")
        ordering_token = env["ir.config_parameter"].get_param("token")
    wechat = sims.wechat.app
    secrets = {
        "app secret": demo.WECHAT_APP_SECRET,
        "APIv3 key": shop.settings.wechat_pay_apiv3_key,
        "geocoder key": GEOCODER_KEY,
        "ordering token": ordering_token,
        **{f"user token {n}": token for n, token in enumerate(user_tokens)},
        **{f"access token {n}": t for n, t in enumerate(wechat._access_tokens)},
        **{f"OAuth token {n}": t for n, t in enumerate(wechat._sns_tokens)},
        **{f"JS-SDK ticket {n}": t for n, t in enumerate(wechat.tickets)},
        **{
            f"private key line {n}": line
            for n, line in enumerate(pem_body_lines(shop.settings.wechat_pay_private_key))
        },
    }
    assert user_tokens and wechat._access_tokens and wechat._sns_tokens and ordering_token
    out, err = capfd.readouterr()
    logs = {
        "api.log": api_log_text(shop),
        "server log": server_log.getvalue(),
        "standard output": out,
        "standard error": err,
    }
    # The logs are there to be read: the journey's steps did leave their traces.
    assert "兑换优惠券" in logs["api.log"] and "TUK_Auto_GetDoneOrder" in logs["server log"]
    assert "key=***" in logs["api.log"]  # the geocoder's URL, its key masked
    assert any(f'"***{t[-4:]}"' in logs["api.log"] for t in user_tokens)  # its last 4 only
    leaks = [
        (secret, log)
        for secret, value in secrets.items()
        for log, text in logs.items()
        if value and value in text
    ]
    assert leaks == []
    # Replies hand the user their own token (login), and nothing else secret.
    assert len(replies) > 10
    assert [
        name
        for name, value in secrets.items()
        if not name.startswith("user token") and any(value in reply for reply in replies)
    ] == []


@pytest.mark.parametrize(
    ("route", "form"),
    [("/api/post_user_login", {"code": "any-code"}), ("/api/post_wx_config", {})],
)
def test_an_unreachable_wechat_leaves_no_secret_in_the_traceback(
    shop: Any, server_log: io.StringIO, route: str, form: dict
) -> None:
    with shop.env() as env:
        env["api.config"].create(
            {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
        )
    unreachable = shop.settings.replace(wechat_api_url="http://127.0.0.1:9")  # nothing listens
    server = start(create_app(unreachable, db=shop.db, registry=shop.registry))
    try:
        reply = requests.post(server.url + route, data=form, timeout=30)
    finally:
        server.stop()

    assert reply.status_code == 500
    assert demo.WECHAT_APP_SECRET not in reply.text
    log = server_log.getvalue()
    assert "Traceback" in log and "secret=***" in log
    assert demo.WECHAT_APP_SECRET not in log
