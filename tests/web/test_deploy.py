"""The deployment files: the systemd unit runs commands that exist, nginx accepts the site."""

from __future__ import annotations

import re
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from vantorel_host.cli import build_parser
from vantorel_host.shop import build_registry, create_app

DEPLOY = Path(__file__).resolve().parents[2] / "deploy"
BLOCKED = ["/api/tuk_auto_order", "/api/post_pick_message", "/api/tuk_test"]


def unit_values(key: str) -> list[str]:
    text = (DEPLOY / "vantorel.service").read_text()
    return re.findall(rf"^{key}=(.*)$", text, flags=re.MULTILINE)


def test_the_unit_runs_the_check_then_serves_and_outlasts_the_drain():
    [check] = unit_values("ExecStartPre")
    [serve] = unit_values("ExecStart")
    parser = build_parser()
    assert parser.parse_args(shlex.split(check)[1:]).command == "check"
    args = parser.parse_args(shlex.split(serve)[1:])
    assert (args.command, args.host, args.log_format) == ("serve", "127.0.0.1", "json")
    # systemd must not kill the server while its workers drain
    [stop_seconds] = unit_values("TimeoutStopSec")
    assert int(stop_seconds) > args.graceful_timeout
    assert unit_values("KillMode") == ["mixed"]
    assert unit_values("Environment") == ["VANTOREL_ENV=production", "VANTOREL_PROXY_MODE=1"]


def test_the_site_blocks_the_test_routes(simulator_settings, tmp_path):
    site = (DEPLOY / "nginx-vantorel.conf").read_text()
    blocked = re.findall(r"location = (\S+) \{ return 404; \}", site)
    assert blocked == BLOCKED
    settings = simulator_settings.replace(database_url=f"sqlite:///{tmp_path}/x.db")
    # the shop itself serves them only when enabled; nginx blocks them whatever the settings
    testing = create_app(settings.replace(enable_test_routes=True), registry=build_registry())
    assert set(BLOCKED) <= set(testing.routes)
    production = create_app(settings, registry=build_registry())
    assert not set(BLOCKED) & set(production.routes)
    for header in ("Host", "X-Forwarded-For", "X-Forwarded-Proto", "X-Real-IP"):
        assert f"proxy_set_header {header} " in site


@pytest.mark.skipif(shutil.which("nginx") is None, reason="nginx is not installed")
def test_nginx_accepts_the_site(tmp_path):
    subprocess.run(
        [
            "openssl",
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-days",
            "1",
            "-subj",
            "/CN=shop.example.com",
            "-keyout",
            str(tmp_path / "privkey.pem"),
            "-out",
            str(tmp_path / "fullchain.pem"),
        ],
        check=True,
        capture_output=True,
    )
    site = (DEPLOY / "nginx-vantorel.conf").read_text().replace("/etc/ssl/vantorel", str(tmp_path))
    (tmp_path / "site.conf").write_text(site)
    (tmp_path / "nginx.conf").write_text(
        f"pid {tmp_path}/nginx.pid;\nerror_log {tmp_path}/error.log;\nevents {{}}\n"
        f"http {{ access_log off; include {tmp_path}/site.conf; }}\n"
    )
    done = subprocess.run(
        ["nginx", "-t", "-p", str(tmp_path), "-c", str(tmp_path / "nginx.conf")],
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stderr
