"""Runs every bench/bench_*.py script in turn, each in its own interpreter.

    python bench/run.py            # all benchmarks
    python bench/run.py loader     # only those whose name holds "loader"
    python bench/run.py in_process # the host's per-request CPU against the bare app

Each script prints its own figures; this runner only frames them and reports failures.
"""

from __future__ import annotations

import subprocess
import sys
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
REPOSITORY = BENCH_DIR.parent
TIME_LIMIT = 1800  # seconds per script: a stuck benchmark must not hold the run forever


def main(argv: list[str]) -> int:
    scripts = sorted(BENCH_DIR.glob("bench_*.py"))
    if argv:
        scripts = [script for script in scripts if any(word in script.stem for word in argv)]
    if not scripts:
        print("bench: no benchmark matched", file=sys.stderr)
        return 1
    failed = []
    for script in scripts:
        print(f"== {script.relative_to(REPOSITORY)}", flush=True)
        started = time.monotonic()
        try:
            result = subprocess.run(
                [sys.executable, str(script)], cwd=REPOSITORY, timeout=TIME_LIMIT
            )
            outcome = "ok" if result.returncode == 0 else f"exit {result.returncode}"
        except subprocess.TimeoutExpired:
            outcome = f"stopped after {TIME_LIMIT} s"
        if outcome != "ok":
            failed.append(script.name)
        print(f"== {script.name}: {outcome} in {time.monotonic() - started:.1f} s\n", flush=True)
    if failed:
        print(f"bench: failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
