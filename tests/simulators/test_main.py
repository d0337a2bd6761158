"""``python -m vantorel_simulators``: all five in one process, and the host's settings for them."""

from __future__ import annotations

import signal
import subprocess
import sys
from pathlib import Path

import requests

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import OrderingService, WechatPayClient
from vantorel_host.config import Settings

ROOT = Path(__file__).resolve().parents[2]


def test_serves_all_five_and_writes_settings_a_host_can_use(tmp_path: Path) -> None:
    env_file = tmp_path / "simulators.env"
    ports = [f"--{name}-port=0" for name in ("wechat", "pay", "geocoder", "ordering", "relay")]
    process = subprocess.Popen(
        [sys.executable, "-m", "vantorel_simulators", *ports, "--keys-dir", str(tmp_path / "keys"),
         "--env-file", str(env_file)],
        cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
    )
    try:
        assert process.stdout is not None
        lines: list[str] = []
        while not any(line.startswith("host settings written") for line in lines):
            line = process.stdout.readline()
            assert line, lines  # the process ended early
            lines.append(line)
        assert sum("listening on http://127.0.0.1:" in line for line in lines) == 5, lines
        assert (tmp_path / "keys" / "merchant_private_key.pem").stat().st_mode & 0o077 == 0

        environ = dict(
            line.split("=", 1) for line in env_file.read_text().splitlines() if line
        )
        settings = Settings.from_environ(environ)
        # A host configured from that file reaches each simulator and agrees on the keys.
        token = OrderingService.from_settings(settings).login(*demo.ORDERING_ACCOUNTS[0])
        assert token
        pay = WechatPayClient.from_settings(settings, demo.WECHAT_APP_ID)
        assert pay.start_jsapi_order(description="d", amount=1, openid="o",
                                     out_trade_no="SO000001")
        code, openid, _, _ = demo.WECHAT_USERS[0]
        reply = requests.get(
            settings.wechat_api_url + "/sns/oauth2/access_token",
            params={"appid": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET,
                    "code": code, "grant_type": "authorization_code"},
            timeout=5,
        )
        assert reply.json()["openid"] == openid
    finally:
        process.send_signal(signal.SIGTERM)
        assert process.wait(timeout=20) == 0
