"""``make soak``: the whole shop under load and faults, then its ledger must balance.

    python bench/soak.py [--duration 180] [--customers 12] [--out var/soak]

Starts the five simulators (in this process, so that it sets their fault knobs), a fresh
PostgreSQL database with the demo shop and a stock of coupons, and ``vantorel-host serve
--workers 2`` with the reconciler. Virtual customers (``bench/locustfile.py``, locust run
headless) walk the whole journey for ``--duration`` seconds while the simulators lose payment
notifications, fail relay units, fail refund calls once and slow the ordering service, and
one worker is killed midway. Then the reconciler closes what is open and the ledger is read:
it must show nothing outstanding and no breach (exit 0; 1 otherwise).

The report (journeys per minute, p50 and p99 per route, errors by kind, the ledger) is
printed and written to ``--out`` as report.txt and report.json, beside a chart (soak.png) of
throughput and p99 latency over the run. Every wait is bounded; everything started is
stopped, and the database dropped, at the end.
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import os
import random
import secrets
import signal
import socket
import subprocess
import sys
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any
from urllib.parse import urlsplit, urlunsplit

import psycopg
import requests

BENCH_DIR = Path(__file__).resolve().parent
REPOSITORY = BENCH_DIR.parent
if str(REPOSITORY) not in sys.path:
    sys.path.insert(0, str(REPOSITORY))

from bench import soak_report  # noqa: E402
from vantorel_host.addon.ledger import compute_ledger  # noqa: E402
from vantorel_host.addon.seed import seed_demo  # noqa: E402
from vantorel_host.config import Settings  # noqa: E402
from vantorel_host.shop import build_registry, open_database  # noqa: E402
from vantorel_host.web.orm import Environment  # noqa: E402
from vantorel_simulators import relay as relay_outcomes  # noqa: E402
from vantorel_simulators.keys import generate_wechat_pay_keys  # noqa: E402
from vantorel_simulators.suite import SimulatorSuite, start_all  # noqa: E402

DEFAULT_PG = "postgresql://postgres@127.0.0.1:5432/test"
LOGIN_PREFIX = "soak-code-"
COUPON_PREFIX = "SOAK"
COUPON_DISH = "1001"  # the demo menu's 香辣鸡腿堡, the dish of the demo coupons
# Seconds between the reconciler's passes, and how long an open item waits before a pass
# takes it over (customers poll for their pick codes for up to 20 s).
RECONCILER = (
    ("interval", 5),
    ("query_after", 5),
    ("place_after", 5),
    ("expire_after", 20),
    ("settle_after", 15),
    ("refund_after", 10),
)
SERVER_START_SECONDS = 60
SERVER_STOP_SECONDS = 40


@dataclasses.dataclass(frozen=True)
class Faults:
    lost_notifications: float = 0.05  # share of payment notifications never delivered
    relay_failures: float = 0.10  # share of units the relay reports failed
    refund_call_failures: float = 0.05  # share of refunds whose first call fails
    slow_ordering: float = 0.10  # share of ordering-service calls held...
    slow_ordering_seconds: float = 1.0  # ... this long
    kill_worker: bool = True  # one worker killed with SIGKILL halfway through


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="bench/soak.py", description=__doc__.splitlines()[0])
    parser.add_argument("--duration", type=float, default=180.0, help="seconds of load")
    parser.add_argument("--customers", type=int, default=12, help="virtual customers at once")
    parser.add_argument("--spawn-rate", type=float, default=4.0, help="customers started per s")
    parser.add_argument("--workers", type=int, default=2, help="server worker processes")
    parser.add_argument("--out", type=Path, default=REPOSITORY / "var" / "soak")
    parser.add_argument(
        "--pg",
        default=os.environ.get("VANTOREL_TEST_PG") or DEFAULT_PG,
        help="PostgreSQL server; a database of its own is created and dropped",
    )
    parser.add_argument(
        "--settle-seconds", type=float, default=120.0, help="bound on the last reconciler passes"
    )
    defaults = Faults()
    for option, help_text in (
        ("lost_notifications", "share of payment notifications lost"),
        ("relay_failures", "share of units the relay fails"),
        ("refund_call_failures", "share of refunds whose first call fails"),
        ("slow_ordering", "share of ordering-service calls held 1 s"),
    ):
        parser.add_argument(
            "--" + option.replace("_", "-"),
            type=float,
            default=getattr(defaults, option),
            help=f"{help_text} (default {getattr(defaults, option)})",
        )
    parser.add_argument("--no-faults", action="store_true", help="load only, no fault")
    return parser.parse_args(argv)


# -- the database ---------------------------------------------------------------------------
@contextlib.contextmanager
def soak_database(server_url: str) -> Iterator[str]:
    """A new database on ``server_url`` for this run, dropped afterwards."""
    name = f"vantorel_soak_{secrets.token_hex(4)}"
    with psycopg.connect(server_url, autocommit=True, connect_timeout=5) as admin:
        admin.execute(f'CREATE DATABASE "{name}" TEMPLATE template0')
    try:
        yield urlunsplit(urlsplit(server_url)._replace(path=f"/{name}"))
    finally:
        with psycopg.connect(server_url, autocommit=True, connect_timeout=5) as admin:
            admin.execute(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)')


def prepare_shop(settings: Settings, sims: SimulatorSuite, customers: int, coupons: int) -> None:
    """The demo shop, ``coupons`` coupons to exchange and a WeChat login per customer."""
    registry = build_registry()
    db = open_database(settings, registry)
    try:
        with db.cursor() as cr:
            env = Environment(cr, registry)
            seed_demo(env)
            dish = env["tuk.product"].search([("link_id", "=", COUPON_DISH)], limit=1)
            env["tuk.coupon"].create(
                [
                    {
                        "name": "香辣鸡腿堡兑换券",
                        "code": f"{COUPON_PREFIX}{n:06d}",
                        "product_id": dish.id,
                    }
                    for n in range(1, coupons + 1)
                ]
            )
    finally:
        db.close()
    for number in range(1, customers * 4 + 1):
        sims.wechat.app.register_code(
            f"{LOGIN_PREFIX}{number}",
            f"oSoak{number:08d}",
            f"顾客{number}",
            f"uSoak{number:08d}",
            reusable=True,
        )


# -- the faults -----------------------------------------------------------------------------
class FaultCounts:
    def __init__(self) -> None:
        self.relay_failures = 0


def inject_faults(sims: SimulatorSuite, faults: Faults, counts: FaultCounts) -> None:
    relay = sims.relay.app
    relay.default_pending_polls = 1

    def script(uuid: str) -> list[Any]:
        if random.random() < faults.relay_failures:
            counts.relay_failures += 1
            return [relay_outcomes.pending(), relay_outcomes.dish_failed()]
        pick_code, phone = relay.new_pick_code()
        return [relay_outcomes.pending(), relay_outcomes.ordered(pick_code, phone)]

    relay.default_script = script
    if faults.slow_ordering:
        sims.ordering.app.set_delay(faults.slow_ordering_seconds, share=faults.slow_ordering)
    pay = sims.pay.app
    pay.lose_notification_share = faults.lost_notifications
    pay.refund_failure_share = faults.refund_call_failures


def fault_summary(sims: SimulatorSuite, faults: Faults, counts: FaultCounts) -> dict[str, Any]:
    pay = sims.pay.app
    return {
        "lost_notifications": {
            "share": faults.lost_notifications,
            "count": len(getattr(pay, "lost", [])),
        },
        "relay_failures": {"share": faults.relay_failures, "count": counts.relay_failures},
        "refund_call_failures": {
            "share": faults.refund_call_failures,
            "count": getattr(pay, "refund_calls_failed", 0),
        },
        "slow_ordering": {
            "share": faults.slow_ordering,
            "seconds": faults.slow_ordering_seconds,
            "count": sims.ordering.app.delayed,
        },
    }


# -- the server -----------------------------------------------------------------------------
def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def server_environment(
    settings: Settings, keys: Any, sims: SimulatorSuite, shop_url: str
) -> dict[str, str]:
    values = {
        "VANTOREL_DATABASE_URL": settings.database_url,
        "VANTOREL_WECHAT_API_URL": sims.wechat.url,
        "VANTOREL_WECHAT_PAY_API_URL": sims.pay.url,
        "VANTOREL_GEOCODER_URL": sims.geocoder.url,
        "VANTOREL_ORDERING_URL": sims.ordering.url,
        "VANTOREL_RELAY_URL": sims.relay.url,
        "VANTOREL_WECHAT_PAY_MCHID": keys.mchid,
        "VANTOREL_WECHAT_PAY_PRIVATE_KEY": keys.merchant_private_key,
        "VANTOREL_WECHAT_PAY_CERT_SERIAL": keys.merchant_serial,
        "VANTOREL_WECHAT_PAY_PUBLIC_KEY": keys.platform_public_key,
        "VANTOREL_WECHAT_PAY_PUBLIC_KEY_ID": keys.public_key_id,
        "VANTOREL_WECHAT_PAY_APIV3_KEY": keys.apiv3_key,
        "VANTOREL_WECHAT_PAY_NOTIFY_URL": shop_url + "/api/wechat_pay_notify",
        "VANTOREL_WECHAT_REFUND_NOTIFY_URL": shop_url + "/api/wechat_refund_notify",
        "VANTOREL_HTTP_TIMEOUT": "10",
        # every simulated customer calls from the same loopback address: no per-address limits
        "VANTOREL_LOGIN_RATE_LIMIT": "0",
        "VANTOREL_FRONT_ERROR_LOG_RATE_LIMIT": "0",
        # the reconciler in every worker, on a soak's time scale
        **{f"VANTOREL_RECONCILE_{name.upper()}": str(seconds) for name, seconds in RECONCILER},
    }
    return {**os.environ, **values}


def settings_of(environment: dict[str, str]) -> Settings:
    return Settings.from_environ(environment)


@contextlib.contextmanager
def serving(
    environment: dict[str, str], port: int, workers: int, log: Path
) -> Iterator[subprocess.Popen]:
    """``vantorel-host serve --workers N`` until the block ends (SIGTERM, then SIGKILL)."""
    command = [
        sys.executable,
        "-m",
        "vantorel_host.cli",
        "serve",
        "--port",
        str(port),
        "--workers",
        str(workers),
    ]
    with open(log, "ab") as output:
        server = subprocess.Popen(
            command, cwd=REPOSITORY, env=environment, stdout=output, stderr=subprocess.STDOUT
        )
    try:
        wait_healthy(f"http://127.0.0.1:{port}", server)
        yield server
    finally:
        stop_process(server, SERVER_STOP_SECONDS)


def wait_healthy(url: str, server: subprocess.Popen) -> None:
    deadline = time.monotonic() + SERVER_START_SECONDS
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError(f"the server exited with {server.returncode} before serving")
        with contextlib.suppress(requests.RequestException):
            if requests.get(url + "/healthz", timeout=2).status_code == 200:
                return
        time.sleep(0.3)
    raise RuntimeError(f"the server did not answer /healthz within {SERVER_START_SECONDS} s")


def stop_process(process: subprocess.Popen, grace: float) -> None:
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


def worker_pids(master: int) -> list[int]:
    """The server's worker processes: the master's children."""
    children: list[int] = []
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{master}/task"):
            text = Path(f"/proc/{master}/task/{task}/children").read_text()
            children += [int(pid) for pid in text.split()]
    return children


# -- the load -------------------------------------------------------------------------------
def run_customers(
    args: argparse.Namespace,
    shop_url: str,
    sims: SimulatorSuite,
    coupons: int,
    server: subprocess.Popen,
    faults: Faults,
) -> dict[str, Any]:
    """Locust, headless, for the run's duration; one worker killed halfway. Returns events."""
    csv_prefix = args.out / "locust"
    command = [
        sys.executable,
        "-m",
        "locust",
        "-f",
        str(BENCH_DIR / "locustfile.py"),
        "--headless",
        "--users",
        str(args.customers),
        "--spawn-rate",
        str(args.spawn_rate),
        "--run-time",
        f"{int(args.duration)}s",
        "--host",
        shop_url,
        "--csv",
        str(csv_prefix),
        "--csv-full-history",
        "--stop-timeout",
        "25",
        "--only-summary",
        "--loglevel",
        "WARNING",
        "--exit-code-on-error",
        "0",
    ]
    environment = {
        **os.environ,
        "SOAK_WECHAT_PAY_URL": sims.pay.url,
        "SOAK_LOGIN_PREFIX": LOGIN_PREFIX,
        "SOAK_COUPON_PREFIX": COUPON_PREFIX,
        "SOAK_COUPONS": str(coupons),
        "SOAK_JOURNEY_LOG": str(args.out / soak_report.JOURNEY_LOG),
    }
    events: dict[str, Any] = {"killed_worker": None}
    started = time.monotonic()
    with open(args.out / "locust.log", "wb") as output:
        load = subprocess.Popen(
            command, cwd=REPOSITORY, env=environment, stdout=output, stderr=subprocess.STDOUT
        )
        try:
            kill_at = started + args.duration / 2
            deadline = started + args.duration + 90
            while load.poll() is None:
                if time.monotonic() > deadline:
                    raise RuntimeError("locust did not stop in time")
                if (
                    faults.kill_worker
                    and events["killed_worker"] is None
                    and (time.monotonic() >= kill_at)
                ):
                    events["killed_worker"] = kill_one_worker(server, time.monotonic() - started)
                time.sleep(0.2)
        finally:
            stop_process(load, 10)
    events["load_seconds"] = time.monotonic() - started
    events["started_epoch"] = time.time() - events["load_seconds"]
    return events


def kill_one_worker(server: subprocess.Popen, at: float) -> dict[str, Any] | None:
    workers = worker_pids(server.pid)
    if not workers:
        return None
    pid = workers[0]
    os.kill(pid, signal.SIGKILL)
    print(f"soak: worker {pid} killed at {at:.0f} s", flush=True)
    return {"pid": pid, "at_seconds": round(at, 1)}


# -- closing --------------------------------------------------------------------------------
def read_ledger(settings: Settings) -> Any:
    registry = build_registry()
    db = open_database(settings, registry)
    try:
        with db.cursor() as cr:
            return compute_ledger(Environment(cr, registry))
    finally:
        db.close()


def reconcile_once(environment: dict[str, str], log: Path) -> int:
    """One reconciler pass, as the command line runs it."""
    command = [sys.executable, "-m", "vantorel_host.cli", "reconcile"]
    with open(log, "ab") as output:
        return subprocess.run(
            command,
            cwd=REPOSITORY,
            env=environment,
            stdout=output,
            stderr=subprocess.STDOUT,
            timeout=120,
        ).returncode


def settle(environment: dict[str, str], settings: Settings, bound: float, log: Path) -> Any:
    """Reconciler passes until nothing is outstanding or refunding, within ``bound`` seconds;
    the last ledger."""
    deadline = time.monotonic() + bound
    passes = 0
    while True:
        reconcile_once(environment, log)
        passes += 1
        time.sleep(1.0)  # refund notifications come a moment after the refund
        ledger = read_ledger(settings)
        done = not ledger.total.outstanding_fen and not ledger.total.refunding_fen
        if done or time.monotonic() > deadline:
            return ledger, passes


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    args.out.mkdir(parents=True, exist_ok=True)
    for stale in [*args.out.glob("locust*"), args.out / soak_report.JOURNEY_LOG]:
        stale.unlink(missing_ok=True)
    faults = (
        Faults(0, 0, 0, 0, kill_worker=False)
        if args.no_faults
        else Faults(
            lost_notifications=args.lost_notifications,
            relay_failures=args.relay_failures,
            refund_call_failures=args.refund_call_failures,
            slow_ordering=args.slow_ordering,
        )
    )
    coupons = max(2000, int(args.customers * args.duration * 2))
    try:
        with psycopg.connect(args.pg, connect_timeout=5) as probe:
            probe.execute("SELECT 1")
    except psycopg.Error as error:
        print(f"soak: PostgreSQL not reachable at {args.pg}: {error}", file=sys.stderr)
        return 2
    keys = generate_wechat_pay_keys()
    sims = start_all(keys)
    counts = FaultCounts()
    server_log = args.out / "server.log"
    server_log.write_bytes(b"")
    try:
        with soak_database(args.pg) as database_url:
            port = free_port()
            shop_url = f"http://127.0.0.1:{port}"
            environment = server_environment(
                Settings(database_url=database_url), keys, sims, shop_url
            )
            settings = settings_of(environment)
            prepare_shop(settings, sims, args.customers, coupons)
            with serving(environment, port, args.workers, server_log) as server:
                inject_faults(sims, faults, counts)
                events = run_customers(args, shop_url, sims, coupons, server, faults)
                ledger, passes = settle(environment, settings, args.settle_seconds, server_log)
            report = soak_report.build_report(
                args.out,
                duration=args.duration,
                customers=args.customers,
                workers=args.workers,
                faults=fault_summary(sims, faults, counts),
                events=events,
                ledger=ledger.as_dict(),
                reconciler_passes=passes,
            )
    finally:
        sims.stop()
    soak_report.write(report, args.out)
    print(soak_report.as_text(report), flush=True)
    return 0 if soak_report.balanced(report) else 1


if __name__ == "__main__":
    sys.exit(main())
