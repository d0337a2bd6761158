"""Per-request CPU of the host against the bare WSGI app, in process (no server, no sockets).

The same seeded SQLite file as ``bench_host_vs_bare.py``; each app is called as a WSGI callable
on a prepared url-encoded POST of ``/api/post_user_info`` and ``/api/post_search_user_coupon``
(a wallet of 10 coupons).  Both must answer the same bytes.  The figure is the median over a few
rounds of the mean time per call, after a warm-up; the ratio is host / bare (1.0 is the floor).

    python bench/bench_in_process.py [--calls 2000] [--profile ROUTE [tottime|cumulative]]
"""

from __future__ import annotations

import argparse
import cProfile
import os
import pstats
import statistics
import sys
import tempfile
import time
from collections.abc import Callable, Iterable
from pathlib import Path
from typing import Any

from werkzeug.test import EnvironBuilder

REPOSITORY = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPOSITORY))

from bench.bare_app import BareShop  # noqa: E402
from bench.bench_host_vs_bare import ROUTES, TOKEN, seed  # noqa: E402
from vantorel_host.config import Settings  # noqa: E402
from vantorel_host.shop import worker_app  # noqa: E402

ROUNDS, WARM_UP = 5, 200
WsgiApp = Callable[[dict, Callable[..., Any]], Iterable[bytes]]


def call(app: WsgiApp, route: str) -> bytes:
    environ = EnvironBuilder(
        method="POST",
        path=route,
        data=f"token={TOKEN}",
        content_type="application/x-www-form-urlencoded",
    ).get_environ()
    return b"".join(app(environ, lambda status, headers, exc_info=None: None))


def per_call_ms(app: WsgiApp, route: str, calls: int) -> float:
    for _ in range(WARM_UP):
        call(app, route)
    rounds = []
    for _ in range(ROUNDS):
        started = time.perf_counter()
        for _ in range(calls // ROUNDS):
            call(app, route)
        rounds.append((time.perf_counter() - started) / (calls // ROUNDS) * 1000)
    return statistics.median(rounds)


def profile(app: WsgiApp, route: str, calls: int, sort: str) -> None:
    profiler = cProfile.Profile()
    profiler.enable()
    for _ in range(calls):
        call(app, route)
    profiler.disable()
    pstats.Stats(profiler).sort_stats(sort).print_stats(45)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--profile", nargs="+", metavar=("ROUTE", "SORT"))
    args = parser.parse_args(argv)
    os.environ.setdefault("TZ", "UTC")
    db_path = Path(tempfile.mkdtemp(prefix="bench-in-process-")) / "shop.db"
    seed(db_path)
    host = worker_app(Settings(database_url=f"sqlite:///{db_path}"))
    bare = BareShop(str(db_path))
    if args.profile:
        route, sort = args.profile[0], (args.profile[1:] or ["tottime"])[0]
        assert call(host, route) == call(bare, route), route
        profile(host, route, args.calls, sort)
        return 0
    for route in ROUTES:
        host_reply, bare_reply = call(host, route), call(bare, route)
        if host_reply != bare_reply:
            print(f"{route}: replies differ\n host {host_reply!r}\n bare {bare_reply!r}")
            return 1
        host_ms = per_call_ms(host, route, args.calls)
        bare_ms = per_call_ms(bare, route, args.calls)
        print(
            f"{route}: host {host_ms:.3f} ms, bare {bare_ms:.3f} ms, "
            f"host/bare {host_ms / bare_ms:.2f}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
