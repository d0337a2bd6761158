"""Loading leaves nothing behind: resident memory stays flat over many loads, and no Python
object outlives a load, on its success and error paths alike."""

from __future__ import annotations

import gc
import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

import vantorel
from sources.stand_in import StandInHttp
from tests.module.hosting import ENTRIES, FUNCTION_NAMES, controller_text, host_globals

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


class _Dropping(dict):
    """A namespace that keeps nothing: the load finds no class in it (KeyError)."""

    def __setitem__(self, key: str, value: Any) -> None:
        pass


# Resident memory cannot see a leak of a few small objects per load; allocated blocks can.
LOAD_CALLS = {
    "dict": "load({})",
    "converted pairs": "load([('a', 1)])",
    "refused argument": "try:\n    load(7)\nexcept TypeError:\n    pass",
    "class not found": "try:\n    load(Dropping())\nexcept KeyError:\n    pass",
}


@pytest.mark.parametrize("function_name", FUNCTION_NAMES)
@pytest.mark.parametrize("call", list(LOAD_CALLS))
def test_no_object_outlives_a_load(function_name: str, call: str) -> None:
    globals_ = host_globals(http=StandInHttp(keep_routes=False))
    globals_.update(load=getattr(vantorel, function_name), Dropping=_Dropping)
    body = "".join(f"    {line}\n" for line in LOAD_CALLS[call].splitlines())
    loop = compile(f"for _ in range(n):\n{body}", "loads", "exec")
    globals_["n"] = 200  # warm-up: caches of the interpreter and of the compiler fill up
    exec(loop, globals_)
    gc.collect()
    before = sys.getallocatedblocks()
    globals_["n"] = 500  # a leak of one block per load would show 500
    exec(loop, globals_)
    gc.collect()
    assert sys.getallocatedblocks() - before < 100
