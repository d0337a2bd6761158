"""Loading leaves nothing behind: resident memory stays flat over many loads."""

from __future__ import annotations

import json
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from tests.module.hosting import FUNCTION_NAMES

REPOSITORY = Path(__file__).resolve().parents[2]
LOADS = 20_000
ALLOWED_GROWTH = 2 * 1024 * 1024


def measure(function_name: str) -> dict:
    result = subprocess.run(
        [sys.executable, "-m", "tests.module.memory_probe", function_name, "--loads", str(LOADS)],
        cwd=REPOSITORY,
        capture_output=True,
        text=True,
        timeout=280,
        check=True,
    )
    return json.loads(result.stdout)


def test_resident_memory_stays_flat_over_many_loads_of_each_controller() -> None:
    # One interpreter per controller, two at a time: the loads are CPU-bound compiles.
    with ThreadPoolExecutor(max_workers=2) as pool:
        figures = dict(zip(FUNCTION_NAMES, pool.map(measure, FUNCTION_NAMES), strict=True))
    growth = {
        name: max(figure["after_chunks"]) - figure["warmed_up"] for name, figure in figures.items()
    }
    report = ", ".join(f"{name}: {grown / 1024:+.0f} KiB" for name, grown in growth.items())
    assert all(grown < ALLOWED_GROWTH for grown in growth.values()), report
