"""Route throughput of ``vantorel-host serve --workers 2`` on PostgreSQL, measured with wrk.

    python bench/bench_serving.py [--seconds 10] [--connections 32] [--workers 2]

Serves a fresh database, posts a token check (one record read per request) through wrk
(Debian package ``wrk``) and prints requests per second, latency and the error count.
Needs PostgreSQL at VANTOREL_TEST_PG (default postgresql://postgres@127.0.0.1:5432/test).
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import psycopg
import requests

ADMIN_URL = os.environ.get("VANTOREL_TEST_PG", "postgresql://postgres@127.0.0.1:5432/test")
DATABASE = "vantorel_bench_serving"
ROUTE = "/api/post_user_token"
TOKEN = "bench-serving-token"
WRK_SCRIPT = f"""
wrk.method = "POST"
wrk.body = "token={TOKEN}"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
"""


def database_url() -> str:
    with psycopg.connect(ADMIN_URL, autocommit=True) as admin:
        admin.execute(f"DROP DATABASE IF EXISTS {DATABASE} WITH (FORCE)")
        admin.execute(f"CREATE DATABASE {DATABASE}")
    return ADMIN_URL.rsplit("/", 1)[0] + "/" + DATABASE


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_serving(url: str, server: subprocess.Popen) -> None:
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise SystemExit(f"the server exited with {server.returncode}")
        try:
            reply = requests.post(url + ROUTE, data={"token": TOKEN}, timeout=5)
            if reply.json()["data"]["state"] is True:
                return
        except requests.RequestException:
            pass
        time.sleep(0.2)
    raise SystemExit("the server did not answer within 60 s")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    wrk = shutil.which("wrk")
    if wrk is None:
        print("skipped: wrk is not installed (apt-get install wrk)")
        return 0
    try:
        url_of_db = database_url()
    except psycopg.OperationalError as error:
        print(f"skipped: PostgreSQL unreachable ({str(error).strip().splitlines()[0]})")
        return 0
    env = {**os.environ, "VANTOREL_DATABASE_URL": url_of_db}
    command = [sys.executable, "-m", "vantorel_host.cli"]
    subprocess.run([*command, "initdb"], env=env, check=True, stdout=subprocess.DEVNULL)
    with psycopg.connect(url_of_db, autocommit=True) as conn:
        conn.execute("INSERT INTO tuk_user (name, token) VALUES ('bench', %s)", [TOKEN])
    port = free_port()
    server = subprocess.Popen(
        [*command, "serve", "--port", str(port), "--workers", str(args.workers)],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    try:
        base = f"http://127.0.0.1:{port}"
        wait_until_serving(base, server)
        with tempfile.NamedTemporaryFile("w", suffix=".lua") as script:
            script.write(WRK_SCRIPT)
            script.flush()
            done = subprocess.run(
                [
                    wrk,
                    "-t2",
                    f"-c{args.connections}",
                    f"-d{args.seconds}s",
                    "-s",
                    script.name,
                    base + ROUTE,
                ],
                capture_output=True,
                text=True,
                check=True,
            )
    finally:
        server.terminate()
        server.wait(timeout=60)
    rate = re.search(r"Requests/sec:\s+([\d.]+)", done.stdout)
    latency = re.search(r"Latency\s+(\S+)\s+(\S+)\s+(\S+)", done.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", done.stdout)
    socket_errors = re.search(r"Socket errors: (.*)", done.stdout)
    print(
        f"POST {ROUTE}, {args.workers} workers, {args.connections} connections, "
        f"{args.seconds} s: {rate.group(1) if rate else '?'} requests/s, "
        f"latency mean {latency.group(1) if latency else '?'} "
        f"max {latency.group(3) if latency else '?'}, "
        f"non-2xx {errors.group(1) if errors else 0}, "
        f"socket errors: {socket_errors.group(1) if socket_errors else 'none'}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
