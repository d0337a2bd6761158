"""Throughput of the host against a bare WSGI app running the same SQL (``bare_app.py``).

Both are served by the same gunicorn set-up as ``vantorel-host serve`` (one worker, its
threads) on one SQLite file, and loaded in turn by wrk (Debian package ``wrk``) on
``/api/post_user_info`` and ``/api/post_search_user_coupon`` (a wallet of 10 coupons) at 1 and
8 connections.  Runs alternate between the two; the figure is the ratio of the medians.
Goal: the host at 0.85 of the bare app or better.

    python bench/bench_host_vs_bare.py [--seconds 3] [--rounds 3]
"""

from __future__ import annotations

import argparse
import datetime
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import requests

REPOSITORY = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPOSITORY))

from vantorel_host.config import Settings  # noqa: E402
from vantorel_host.shop import build_registry, open_database  # noqa: E402
from vantorel_host.web.orm import Environment  # noqa: E402

TOKEN = "bench-token"
COUPONS = 10
ROUTES = ["/api/post_user_info", "/api/post_search_user_coupon"]
CONNECTIONS = [1, 8]
GOAL = 0.85
WRK_SCRIPT = f"""
wrk.method = "POST"
wrk.body = "token={TOKEN}"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
"""


def seed(db_path: Path) -> None:
    settings = Settings(database_url=f"sqlite:///{db_path}")
    registry = build_registry()
    db = open_database(settings, registry)
    with db.cursor() as cr:
        env = Environment(cr, registry)
        user = env["tuk.user"].create({"name": "bench", "openid": "o-bench", "token": TOKEN})
        combo = env["tuk.product"].create({"name": "套餐", "is_multiple": True})
        dishes = env["tuk.product"].create(
            [{"name": f"菜{n}", "image": f"https://img.test/{n}.png"} for n in range(COUPONS)]
        )
        env["tuk.product.line"].create(
            [{"parent_product_id": combo.id, "product_id": dish.id} for dish in dishes]
        )
        env["tuk.coupon"].create(
            [
                {
                    "name": f"券{n}",
                    "code": f"C-{n}",
                    "state": "exchange",
                    "tuk_user_id": user.id,
                    "product_id": dish.id,
                    "start_date": datetime.date(2025, 1, 1),
                    "end_date": datetime.date(2025, 12, 31),
                }
                for n, dish in enumerate(dishes)
            ]
        )
    db.close()


def serve(kind: str, port: int, db_path: str) -> int:
    """The server of one side (run in a process of its own)."""
    from vantorel_host.serving import ServeOptions
    from vantorel_host.serving import serve as gunicorn_serve

    settings = Settings(database_url=f"sqlite:///{db_path}")
    make_app: Callable[[], Any]
    if kind == "host":
        from vantorel_host.shop import worker_app

        def make_app() -> Any:
            return worker_app(settings)
    else:
        from bench.bare_app import BareShop

        def make_app() -> Any:
            return BareShop(db_path)

    return gunicorn_serve(make_app, ServeOptions(port=port), settings, log_level="warning")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start(kind: str, db_path: Path) -> tuple[subprocess.Popen, str]:
    port = free_port()
    process = subprocess.Popen(
        [sys.executable, __file__, "--serve", kind, str(port), str(db_path)],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        cwd=REPOSITORY,
    )
    url = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit(f"the {kind} server exited with {process.returncode}")
        try:
            requests.post(url + ROUTES[0], data={"token": TOKEN}, timeout=5).raise_for_status()
            return process, url
        except requests.RequestException:
            time.sleep(0.2)
    raise SystemExit(f"the {kind} server did not answer within 60 s")


def wrk_rate(wrk: str, script: str, url: str, connections: int, seconds: int) -> float:
    done = subprocess.run(
        [wrk, f"-t{min(connections, 2)}", f"-c{connections}", f"-d{seconds}s", "-s", script, url],
        capture_output=True,
        text=True,
        check=True,
    )
    if "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        raise SystemExit(f"wrk saw errors on {url}:\n{done.stdout}")
    rate = re.search(r"Requests/sec:\s+([\d.]+)", done.stdout)
    if rate is None:
        raise SystemExit(f"wrk printed no rate for {url}:\n{done.stdout}")
    return float(rate.group(1))


def main(argv: list[str]) -> int:
    if argv[:1] == ["--serve"]:
        return serve(argv[1], int(argv[2]), argv[3])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=3, help="length of one wrk run")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each side per figure")
    args = parser.parse_args(argv)
    wrk = shutil.which("wrk")
    if wrk is None:
        print("skipped: wrk is not installed (apt-get install wrk)")
        return 0
    with tempfile.TemporaryDirectory(prefix="bench-serving-") as workdir:
        db_path = Path(workdir) / "shop.db"
        seed(db_path)
        servers = dict(
            zip(("host", "bare"), (start(k, db_path) for k in ("host", "bare")), strict=True)
        )
        script = Path(workdir) / "post.lua"
        script.write_text(WRK_SCRIPT)
        try:
            for route in ROUTES:
                replies = {
                    kind: requests.post(url + route, data={"token": TOKEN}, timeout=10)
                    for kind, (_process, url) in servers.items()
                }
                if replies["host"].content != replies["bare"].content:
                    raise SystemExit(f"{route}: the bare app answers other bytes")
            print(
                f"host against a bare WSGI app, both under gunicorn (1 worker, gthread), "
                f"SQLite; wrk {args.seconds} s runs, medians of {args.rounds}, alternating"
            )
            print(
                f"  {'route':<30} {'conn.':>5} {'host req/s':>11} {'bare req/s':>11} "
                f"{'ratio':>6}  goal >= {GOAL}"
            )
            worst = 1e9
            for route in ROUTES:
                for connections in CONNECTIONS:
                    rates: dict[str, list[float]] = {"host": [], "bare": []}
                    for _ in range(args.rounds):
                        for kind, (_process, url) in servers.items():
                            rates[kind].append(
                                wrk_rate(wrk, str(script), url + route, connections, args.seconds)
                            )
                    host, bare = (statistics.median(rates[k]) for k in ("host", "bare"))
                    worst = min(worst, host / bare)
                    print(
                        f"  {route:<30} {connections:>5} {host:>11.0f} {bare:>11.0f} "
                        f"{host / bare:>6.2f}  {'met' if host / bare >= GOAL else 'NOT met'}"
                    )
            print(
                f"worst ratio {worst:.2f}, goal >= {GOAL}: {'met' if worst >= GOAL else 'NOT met'}"
            )
        finally:
            for process, _url in servers.values():
                process.terminate()
                process.wait(timeout=60)
    return 0


if __name__ == "__main__":
    os.environ.setdefault("TZ", "UTC")
    sys.exit(main(sys.argv[1:]))
