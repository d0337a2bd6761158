"""Loading leaves nothing behind: resident memory stays flat over many loads."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from tests.module.hosting import ENTRIES, controller_text

REPOSITORY = Path(__file__).resolve().parents[2]
LOADS = 20_000
ALLOWED_GROWTH = 2 * 1024 * 1024
# Generous: the loads take about a minute on a quiet machine, many more on a crowded one, and
# what is measured here is memory, not speed.
PROBE_TIMEOUT = 1200
# A load's cost grows with the length of its text.
LONGEST_FIRST = [
    function_name
    for function_name, _, file_name in sorted(ENTRIES, key=lambda e: -len(controller_text(e[2])))
]


def measure(function_name: str) -> dict:
    result = subprocess.run(
        [sys.executable, "-m", "tests.module.memory_probe", function_name, "--loads", str(LOADS)],
        cwd=REPOSITORY,
        capture_output=True,
        text=True,
        timeout=PROBE_TIMEOUT,
        check=True,
    )
    return json.loads(result.stdout)


# One fresh interpreter per controller, each a test of its own: the loads are CPU-bound
# compiles, so the parallel test run spreads them over its workers, longest first.
@pytest.mark.long_running
@pytest.mark.timeout(PROBE_TIMEOUT + 60)
@pytest.mark.parametrize("function_name", LONGEST_FIRST)
def test_resident_memory_stays_flat_over_many_loads(function_name: str) -> None:
    figure = measure(function_name)
    growth = max(figure["after_chunks"]) - figure["warmed_up"]
    assert growth < ALLOWED_GROWTH, f"{function_name}: {growth / 1024:+.0f} KiB"
