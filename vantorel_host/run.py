"""``make run``: the simulators, a seeded SQLite database and the shop, started together.

Ctrl-C (or SIGTERM) stops the shop and then the simulators; nothing is left running.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time
from pathlib import Path
from typing import Any

from vantorel_host.admin.security import new_password
from vantorel_host.config import PREFIX, Settings
from vantorel_host.serving import ServeOptions

ENV_FILE = Path("var/simulators.env")
DEMO_MANAGER = "manager"
STARTUP_SECONDS = 30


def _start_simulators() -> tuple[subprocess.Popen, dict[str, str]]:
    ENV_FILE.unlink(missing_ok=True)
    process = subprocess.Popen(
        [
            sys.executable,
            "-m",
            "vantorel_simulators",
            "--env-file",
            str(ENV_FILE),
            "--auto-pay",
            "3",
        ]
    )
    deadline = time.monotonic() + STARTUP_SECONDS
    while not ENV_FILE.exists():
        if process.poll() is not None or time.monotonic() > deadline:
            process.terminate()
            raise RuntimeError("the simulators did not start (see their output above)")
        time.sleep(0.1)
    time.sleep(0.1)  # the file is written in one go; let the writer close it
    values = dict(line.split("=", 1) for line in ENV_FILE.read_text().splitlines() if "=" in line)
    return process, values


def demo_manager(env: Any) -> str:
    """The demo's manager account, with a new password at every start."""
    from vantorel_host.admin import staffing

    password = new_password()
    user = env["staff.user"].sudo().search([("name", "=", DEMO_MANAGER)])
    if user:
        staffing.set_password(user, password)
        user.role = "manager"
    else:
        staffing.add_staff(env, DEMO_MANAGER, "manager", password)
    return password


def run_everything(settings: Settings, options: ServeOptions, log_level: str = "info") -> int:
    from vantorel_host.addon.seed import seed_demo
    from vantorel_host.background import services
    from vantorel_host.check import shown_url
    from vantorel_host.serving import serve
    from vantorel_host.shop import build_registry, open_database, worker_app
    from vantorel_host.web.orm import Environment

    process, simulator_env = _start_simulators()
    try:
        # The simulators' addresses win; anything else set in the environment is kept.
        own = {k: v for k, v in os.environ.items() if k.startswith(PREFIX)}
        base = f"http://{options.host}:{options.port}"
        # WeChat Pay notifies this shop where it serves, unless told otherwise.
        notify = {
            PREFIX + "WECHAT_PAY_NOTIFY_URL": f"{base}/api/wechat_pay_notify",
            PREFIX + "WECHAT_REFUND_NOTIFY_URL": f"{base}/api/wechat_refund_notify",
        }
        settings = Settings.from_environ({**notify, **own, **simulator_env})
        registry = build_registry()
        db = open_database(settings, registry)
        with db.cursor() as cr:
            summary = seed_demo(Environment(cr, registry), settings.menu_image_prefix)
        with db.cursor() as cr:
            manager_password = demo_manager(Environment(cr, registry))
        db.close()
        print(f"\ndatabase {shown_url(settings.database_url)}")
        for line in summary:
            print(f"  {line}")
        print(f"\nshop serving on {base} (Ctrl-C stops everything)")
        print(f"back office on {base}/admin/ as {DEMO_MANAGER} with password {manager_password}")
        print("try:")
        print(f"  curl -s -X POST {base}/api/post_user_login -d code=demo-code-1\n", flush=True)
        return serve(lambda: worker_app(settings), options, settings, services(settings), log_level)
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
