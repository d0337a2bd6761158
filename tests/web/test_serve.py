"""``vantorel-host serve`` as a server process: workers replaced, drained on SIGTERM, logs."""

from __future__ import annotations

import dataclasses
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.config import PREFIX, Settings
from vantorel_host.shop import build_registry, open_database
from vantorel_host.web.orm import Environment, connect

TOKEN = "worker-token"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def settings_environ(settings: Settings) -> dict[str, str]:
    return {
        PREFIX + field.name.upper(): str(getattr(settings, field.name))
        for field in dataclasses.fields(settings)
    }


class ServerProcess:
    """``vantorel-host serve`` started in a process of its own, its log kept in a file."""

    def __init__(self, settings: Settings, log_path: Any, *options: str) -> None:
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log_path = log_path
        self._log = open(log_path, "w")  # noqa: SIM115 - closed in stop()
        self.process = subprocess.Popen(
            [
                sys.executable,
                "-m",
                "vantorel_host.cli",
                "serve",
                "--port",
                str(self.port),
                *options,
            ],
            env={**os.environ, **settings_environ(settings)},
            stdout=self._log,
            stderr=subprocess.STDOUT,
        )

    def wait_until_serving(self, workers: int) -> None:
        deadline = time.monotonic() + 60
        while len(self.workers()) < workers or not self._answers():
            assert self.process.poll() is None, self.log()
            assert time.monotonic() < deadline, "the server did not start:\n" + self.log()
            time.sleep(0.2)

    def _answers(self) -> bool:
        try:
            return requests.get(self.url + "/healthz", timeout=10).status_code == 200
        except requests.ConnectionError:
            return False

    def workers(self) -> list[int]:
        found = subprocess.run(
            ["pgrep", "-P", str(self.process.pid)], capture_output=True, text=True
        ).stdout.split()
        return sorted(int(pid) for pid in found if not _is_zombie(pid))

    def log(self) -> str:
        return self.log_path.read_text()

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        for pid in self.workers():
            os.kill(pid, signal.SIGKILL)
        self._log.close()


def _is_zombie(pid: Any) -> bool:
    try:
        with open(f"/proc/{pid}/status") as status:
            return any(line.startswith("State:\tZ") for line in status)
    except FileNotFoundError:
        return True


def check_token(url: str) -> bool:
    # a fresh connection per request: a request fails only if it was in flight
    reply = requests.post(
        url + "/api/post_user_token",
        data={"token": TOKEN},
        headers={"Connection": "close"},
        timeout=30,
    )
    return reply.json() == {"code": 200, "data": {"state": True}, "message": "success"}


@pytest.fixture
def pg_settings(make_database: Any, simulator_settings: Settings, sims: Any) -> Settings:
    db = make_database(build_registry(), "postgresql")
    with db.cursor() as cr:
        cr.execute("INSERT INTO tuk_user (name, token) VALUES ('w', %s)", [TOKEN])
        cr.execute(
            "INSERT INTO api_config (name, app_id, secret) VALUES ('wxapi', %s, %s)",
            [demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET],
        )
    return simulator_settings.replace(database_url=db.url)


@pytest.fixture
def start_server(tmp_path: Any) -> Iterator[Any]:
    started: list[ServerProcess] = []

    def start(settings: Settings, *options: str, workers: int = 1) -> ServerProcess:
        server = ServerProcess(settings, tmp_path / f"server-{len(started)}.log", *options)
        started.append(server)
        server.wait_until_serving(workers)
        return server

    yield start
    for server in started:
        server.stop()


@dataclasses.dataclass
class Outcome:
    started: float
    ended: float
    ok: bool


def load(url: str, stop: threading.Event, outcomes: list[Outcome]) -> None:
    while not stop.is_set():
        started = time.monotonic()
        try:
            ok = check_token(url)
        except requests.RequestException:
            ok = False
        outcomes.append(Outcome(started, time.monotonic(), ok))


def test_a_killed_worker_is_replaced_and_only_requests_in_flight_fail(pg_settings, start_server):
    server = start_server(pg_settings, "--workers", "2", "--threads", "2", workers=2)
    first, second = server.workers()
    stop = threading.Event()
    outcomes: list[Outcome] = []
    clients = [threading.Thread(target=load, args=(server.url, stop, outcomes)) for _ in range(3)]
    for client in clients:
        client.start()
    try:
        time.sleep(1.0)
        killed_at = time.monotonic()
        os.kill(first, signal.SIGKILL)
        deadline = time.monotonic() + 30
        while len(server.workers()) < 2 or first in server.workers():
            assert time.monotonic() < deadline, "the killed worker was not replaced"
            time.sleep(0.1)
        replaced_at = time.monotonic()
        time.sleep(1.5)
    finally:
        stop.set()
        for client in clients:
            client.join()
    workers = server.workers()
    assert second in workers and first not in workers and len(workers) == 2
    failed = [o for o in outcomes if not o.ok]
    # a failure is a request that the killed worker held (serving or queued) when it died
    assert all(o.started <= killed_at <= o.ended for o in failed), failed
    assert sum(o.ok for o in outcomes if o.started > replaced_at) > 10
    assert server.process.poll() is None


def test_sigterm_lets_requests_in_flight_finish(pg_settings, sims, start_server):
    server = start_server(pg_settings, "--workers", "2", "--graceful-timeout", "20", workers=2)
    codes = [f"drain-{n}" for n in range(3)]
    for number, code in enumerate(codes):
        sims.wechat.app.register_code(code, f"o-drain-{number}", f"drain {number}", f"u-{number}")
    sims.wechat.app.set_delay(2.0)

    def login(code: str) -> requests.Response:
        return requests.post(server.url + "/api/post_user_login", data={"code": code}, timeout=30)

    with ThreadPoolExecutor(len(codes)) as pool:
        replies = [pool.submit(login, code) for code in codes]
        deadline = time.monotonic() + 10
        while len(sims.wechat.app.received) < len(codes):
            assert time.monotonic() < deadline, "the logins did not reach WeChat"
            time.sleep(0.05)
        workers = server.workers()
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.5)
        # no new connection is served meanwhile (it waits in the closed listener's queue)
        with pytest.raises(requests.RequestException):
            requests.post(server.url + "/api/post_user_token", data={"token": TOKEN}, timeout=2)
        answers = [reply.result() for reply in replies]
    assert [a.json()["message"] for a in answers] == ["登录用户成功"] * len(codes)
    assert server.process.wait(timeout=30) == 0
    assert all(_is_zombie(pid) for pid in workers)


def test_access_lines_one_per_request_in_json(tmp_path, simulator_settings, start_server):
    settings = simulator_settings.replace(database_url=f"sqlite:///{tmp_path}/shop.db")
    server = start_server(settings, "--log-format", "json", "--log-level", "info")
    [worker] = server.workers()
    time.sleep(0.2)
    before = server.log().count('"vantorel_host.access"')
    requests.post(server.url + "/api/post_user_token", data={"token": "none"}, timeout=10)
    requests.get(server.url + "/nowhere?secret=1", timeout=10)
    # a route that prints a diagnostic line: it is a JSON line too
    registry = build_registry()
    db = open_database(settings, registry, upgrade=False)
    with db.cursor() as cr:
        Environment(cr, registry)["tuk.user"].create({"openid": "o-1", "token": "tok-1"})
    db.close()
    form = {"order_id": "0", "token": "tok-1"}
    requests.post(server.url + "/api/post_order_is_paid", data=form, timeout=10)
    time.sleep(0.5)
    lines = [json.loads(line) for line in server.log().splitlines()]
    access = [line for line in lines if line["logger"] == "vantorel_host.access"][before:]
    assert [(a["method"], a["path"], a["status"], a["pid"]) for a in access] == [
        ("POST", "/api/post_user_token", 200, worker),
        ("GET", "/nowhere", 404, worker),
        ("POST", "/api/post_order_is_paid", 200, worker),
    ]
    printed = [line for line in lines if line["logger"] == "vantorel_host.printed"]
    assert [(p["message"], p["pid"]) for p in printed] == [
        ("post_order_is_paid: sale.order()", worker)
    ]
    assert all(isinstance(a["duration_ms"], float) for a in access)
    assert "\x1b[" not in server.log()


def test_several_workers_refuse_sqlite(tmp_path):
    env = {**os.environ, "VANTOREL_DATABASE_URL": f"sqlite:///{tmp_path}/x.db"}
    done = subprocess.run(
        [sys.executable, "-m", "vantorel_host.cli", "serve", "--workers", "2"],
        env=env,
        capture_output=True,
        text=True,
        timeout=30,
    )
    assert done.returncode == 2
    assert done.stderr.count("\n") == 1 and "PostgreSQL" in done.stderr


def test_the_served_shop_names_no_version_and_hides_the_test_routes(
    tmp_path, simulator_settings, start_server
):
    settings = simulator_settings.replace(database_url=f"sqlite:///{tmp_path}/shop.db")
    server = start_server(settings)
    reply = requests.post(server.url + "/api/tuk_test", timeout=10)
    assert (reply.status_code, reply.json()) == (404, {"code": 404, "message": "not found"})
    served = requests.post(server.url + "/api/post_user_token", data={"token": "x"}, timeout=10)
    for answer in (reply, served):
        assert not any(c.isdigit() for c in answer.headers.get("Server", "")), answer.headers


def test_an_unreachable_wechat_leaves_no_secret_in_the_server_log(
    tmp_path, simulator_settings, start_server
):
    settings = simulator_settings.replace(
        database_url=f"sqlite:///{tmp_path}/shop.db", wechat_api_url="http://127.0.0.1:9"
    )
    db = open_database(settings, build_registry())
    with db.cursor() as cr:
        cr.execute(
            "INSERT INTO api_config (name, app_id, secret) VALUES ('wxapi', %s, %s)",
            [demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET],
        )
    db.close()
    server = start_server(settings, "--log-level", "debug")
    reply = requests.post(server.url + "/api/post_user_login", data={"code": "c"}, timeout=30)
    assert reply.status_code == 500
    time.sleep(0.5)  # the worker writes its log after answering
    log = server.log()
    assert "Traceback" in log and "secret=***" in log
    assert demo.WECHAT_APP_SECRET not in log and demo.WECHAT_APP_SECRET not in reply.text


ACCESS_LINE = re.compile(r" (\d+) INFO vantorel_host.access: POST /api/post_front_error_log (\d+)")


def test_request_limits_hold_across_worker_processes(pg_settings, start_server):
    limit = 3
    settings = pg_settings.replace(front_error_log_rate_limit=limit)
    server = start_server(settings, "--workers", "2", "--threads", "1", workers=2)
    body = {"title": "t", "log": "l"}

    def send(_: int) -> int:
        reply = requests.post(
            server.url + "/api/post_front_error_log",
            json=body,
            headers={"Connection": "close"},
            timeout=30,
        )
        return reply.status_code

    # Which worker accepts a connection is the kernel's choice: send rounds of six at once
    # until both have served some (a bounded number of rounds).
    statuses: list[int] = []
    served_by: set[str] = set()
    for _ in range(10):
        with ThreadPoolExecutor(max_workers=6) as pool:
            statuses += pool.map(send, range(24))
        time.sleep(0.5)
        served_by = {pid for pid, _ in ACCESS_LINE.findall(server.log())}
        if len(served_by) == 2:
            break
    assert len(served_by) == 2, "the requests did not reach both workers"
    db = connect(settings.database_url)
    try:
        with db.cursor() as cr:
            cr.execute("SELECT hits FROM rate_limit_hit WHERE scope = '/api/post_front_error_log'")
            windows = [hits for (hits,) in cr.fetchall()]
    finally:
        db.close()
    # One count for both workers: per window, the first `limit` requests pass, the rest 429
    # (the requests may straddle the turn of a minute).
    assert sum(windows) == len(statuses)
    assert statuses.count(200) == sum(min(hits, limit) for hits in windows)
    assert set(statuses) == {200, 429}


def test_a_server_that_cannot_listen_exits_non_zero(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        env = {**os.environ, "VANTOREL_DATABASE_URL": f"sqlite:///{tmp_path}/x.db"}
        done = subprocess.run(
            [sys.executable, "-m", "vantorel_host.cli", "serve", "--port", str(port)],
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )
    assert done.returncode != 0
    assert "Address already in use" in done.stderr


def test_idle_kept_alive_connections_hold_no_thread_and_are_closed(
    tmp_path, simulator_settings, start_server
):
    settings = simulator_settings.replace(database_url=f"sqlite:///{tmp_path}/shop.db")
    server = start_server(settings, "--threads", "2", "--keep-alive", "2")
    idle = []
    for _ in range(20):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
        connection.request("GET", "/healthz")
        reply = connection.getresponse()
        assert (reply.status, reply.read()) == (200, b'{"status": "pass"}')
        idle.append(connection)
    # twenty idle connections, two threads: a new request is still answered at once
    started = time.monotonic()
    assert requests.get(server.url + "/healthz", timeout=10).status_code == 200
    assert time.monotonic() - started < 1.0
    time.sleep(3.5)
    for connection in idle:
        assert connection.sock.recv(4096) == b""  # closed by the server after --keep-alive
        connection.close()
