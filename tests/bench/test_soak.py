"""A short soak: the whole shop on PostgreSQL under load and faults for about 30 seconds; once
the reconciler has closed what was left open, the ledger balances. The fault rates are higher
than a full soak's, so that a short run meets each fault."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[2]


def test_a_short_soak_ends_with_nothing_outstanding_and_no_breach(
    pg_server_url: str, tmp_path: Path
) -> None:
    options = {
        "--duration": 30,
        "--customers": 4,
        "--out": tmp_path,
        "--pg": pg_server_url,
        "--settle-seconds": 90,
        "--lost-notifications": 0.3,
        "--refund-call-failures": 0.5,
        "--relay-failures": 0.3,
    }
    command = [sys.executable, str(REPOSITORY / "bench" / "soak.py")]
    for option, value in options.items():
        command += [option, str(value)]
    run = subprocess.run(command, cwd=REPOSITORY, capture_output=True, text=True, timeout=280)
    output = run.stdout[-4000:] + run.stderr[-4000:]
    assert run.returncode == 0, output
    report = json.loads((tmp_path / "report.json").read_text())
    ledger = report["ledger"]
    assert ledger["total"]["outstanding_fen"] == 0 and ledger["breaches"] == [], output
    assert report["journeys"]["complete"] > 0 and ledger["total"]["paid_fen"] > 0
    assert report["events"]["killed_worker"] is not None
    faults = report["faults"]
    assert faults["relay_failures"]["count"] > 0 and faults["slow_ordering"]["count"] > 0
    routes = {route["route"] for route in report["routes"]}
    assert {"/api/create_sale_order", "/api/post_pay_result"} <= routes
    assert (tmp_path / "soak.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
