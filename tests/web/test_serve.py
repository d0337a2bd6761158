"""``vantorel-host serve`` with several worker processes on PostgreSQL."""

from __future__ import annotations

import os
import signal
import socket
import subprocess
import sys
import time

import requests

from vantorel_host.shop import build_registry


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_workers_share_the_port_and_stop_together(make_database):
    db = make_database(build_registry(), "postgresql")
    with db.cursor() as cr:
        cr.execute("INSERT INTO tuk_user (name, token) VALUES ('w', 'worker-token')")
    port = free_port()
    env = {**os.environ, "VANTOREL_DATABASE_URL": db.url}
    server = subprocess.Popen(
        [sys.executable, "-m", "vantorel_host.cli", "serve", "--port", str(port), "--workers", "2"],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        url = f"http://127.0.0.1:{port}/api/post_user_token"
        deadline = time.monotonic() + 30
        while True:
            try:
                reply = requests.post(url, data={"token": "worker-token"}, timeout=5)
                break
            except requests.ConnectionError:
                assert time.monotonic() < deadline, "the workers did not start"
                time.sleep(0.2)
        assert reply.json() == {"code": 200, "data": {"state": True}, "message": "success"}
        workers = subprocess.run(
            ["pgrep", "-P", str(server.pid)], capture_output=True, text=True
        ).stdout.split()
        assert len(workers) == 2
        server.send_signal(signal.SIGTERM)
        assert server.wait(timeout=20) == 0
        for pid in workers:
            assert not os.path.exists(f"/proc/{pid}") or _is_zombie(pid)
    finally:
        if server.poll() is None:
            server.kill()


def _is_zombie(pid: str) -> bool:
    with open(f"/proc/{pid}/status") as status:
        return any(line.startswith("State:\tZ") for line in status)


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
    assert "PostgreSQL" in done.stdout
