"""The load functions against CPython's own cost for the same text.

For each load function: the median time per call, and its ratio to
``exec(compile(coding_line + text, "<string>", "exec"), globals, namespace)`` of the same
controller text in the same process, which is the least a load can cost. Goal: at most 1.05
for the largest text.
"""

from __future__ import annotations

import gc
import statistics
import sys
import time
from pathlib import Path
from typing import Any

import vantorel

REPOSITORY = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPOSITORY))

from sources import generate  # noqa: E402
from sources.stand_in import StandInHttp, validate_token  # noqa: E402

CODING_LINE = "# -*- coding: utf-8 -*-\n"
ROUNDS = 41
MIN_ROUND_SECONDS = 0.05
GOAL = 1.05


HOST_GLOBALS: dict[str, Any] = {
    "__name__": "bench_host",
    "http": StandInHttp(keep_routes=False),
    "validate_token": validate_token,
}

# Both candidates run as code of the same host module, so they resolve the same globals.
LOAD_LOOP = compile("for _ in range(calls):\n    load({})\n", "<bench>", "exec")
EXEC_LOOP = compile(
    "for _ in range(calls):\n    exec(compile(source, '<string>', 'exec'), globals(), {})\n",
    "<bench>",
    "exec",
)


def per_call(loop: Any, calls: int, **names: Any) -> float:
    namespace = {**HOST_GLOBALS, "calls": calls, **names}
    started = time.perf_counter()
    exec(loop, namespace)
    return (time.perf_counter() - started) / calls


def calls_per_round(loop: Any, **names: Any) -> int:
    calls = 1
    while per_call(loop, calls, **names) * calls < MIN_ROUND_SECONDS:
        calls *= 2
    return calls


def measure(function_name: str, text: str) -> tuple[float, float]:
    load = getattr(vantorel, function_name)
    source = CODING_LINE + text
    calls = calls_per_round(LOAD_LOOP, load=load)
    loads, execs = [], []
    gc.collect()
    # Interleaved rounds, so that drift of the machine touches both alike.
    for _ in range(ROUNDS):
        loads.append(per_call(LOAD_LOOP, calls, load=load))
        execs.append(per_call(EXEC_LOOP, calls, source=source))
    return statistics.median(loads), statistics.median(execs)


def main() -> int:
    controllers = generate.read_controllers(generate.default_controller_paths())
    print(
        f"vantorel {vantorel.__version__}, Python {sys.version.split()[0]}, "
        f"median of {ROUNDS} rounds"
    )
    print(f"{'load function':26} {'bytes':>7} {'load':>10} {'exec':>10} {'ratio':>6}")
    ratios = {}
    for controller in controllers:
        load_time, exec_time = measure(controller.function_name, controller.text)
        ratios[controller.function_name] = load_time / exec_time
        print(
            f"{controller.function_name:26} {len(controller.text.encode()):>7,} "
            f"{load_time * 1e3:>8.3f}ms {exec_time * 1e3:>8.3f}ms "
            f"{ratios[controller.function_name]:>6.3f}"
        )
    largest = max(controllers, key=lambda controller: len(controller.text.encode()))
    ratio = ratios[largest.function_name]
    verdict = "met" if ratio <= GOAL else "missed"
    print(
        f"goal {verdict}: {largest.function_name} (largest text) at {ratio:.3f} "
        f"of exec(compile(...)), goal {GOAL}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
