"""A bounded schemathesis run over every operation of the served API document.

Valid and invalid requests generated from the document (fixed seed, a few examples per
operation) against the shop on SQLite with the demo records and the simulators: no reply
may be a server error, and every reply must be one the document describes.
"""

from __future__ import annotations

import datetime
import os
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from vantorel_host.addon.seed import seed_demo
from vantorel_host.openapi import OPENAPI_PATH

pytestmark = pytest.mark.parametrize("backend", ["sqlite"])

SEED = 20261213
EXAMPLES_PER_OPERATION = int(os.environ.get("VANTOREL_FUZZ_EXAMPLES", "12"))
CHECKS = [
    "not_a_server_error",
    "status_code_conformance",
    "content_type_conformance",
    "response_schema_conformance",
]
SCHEMATHESIS = Path(sys.executable).with_name("schemathesis")


@pytest.mark.timeout(600)
def test_generated_requests_get_documented_replies_and_no_server_error(
    shop: Any, clock: Any, tmp_path: Path
) -> None:
    with shop.env() as env:
        seed_demo(env)
    # The test order's five-second wait for the relay is recorded, not slept.
    clock.set(datetime.datetime.now(datetime.UTC).replace(tzinfo=None))
    command = [
        str(SCHEMATHESIS),
        "run",
        shop.url + OPENAPI_PATH,
        "--checks", ",".join(CHECKS),
        "--mode", "all",
        "--phases", "examples,coverage,fuzzing",
        "--max-examples", str(EXAMPLES_PER_OPERATION),
        "--seed", str(SEED),
        "--generation-database", "none",
        "--workers", "1",
        "--request-timeout", "30",
        "--no-color",
        "--suppress-health-check", "all",
        "--report", "junit",
        "--report-dir", str(tmp_path),
    ]  # fmt: skip
    run = subprocess.run(
        command, capture_output=True, text=True, timeout=540, cwd=tmp_path, check=False
    )
    assert run.returncode == 0, run.stdout[-40000:] + run.stderr[-3000:]
