"""Loads one controller many times in a fresh interpreter and prints its resident memory.

    python -m tests.module.memory_probe load_user_controller_3 --warm-up 1000 --loads 20000

Prints one JSON object: the resident bytes after the warm-up and after each chunk of loads.
A fresh interpreter keeps the figures free of whatever else the test run allocated.
"""

from __future__ import annotations

import argparse
import gc
import json
import os

import vantorel
from sources.stand_in import StandInHttp
from tests.module.hosting import host_globals

CHUNKS = 4


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def load_repeatedly(function_name: str, times: int) -> None:
    # The loop runs as code of a host module, as a host module's load call does; the
    # stand-in http keeps nothing, so whatever stays behind is the load's.
    globals_ = host_globals(http=StandInHttp(keep_routes=False))
    globals_.update(load=getattr(vantorel, function_name), times=times)
    exec("for _ in range(times):\n    load({})\n", globals_)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("function_name")
    parser.add_argument("--warm-up", type=int, default=1_000)
    parser.add_argument("--loads", type=int, default=20_000)
    args = parser.parse_args()
    load_repeatedly(args.function_name, args.warm_up)
    gc.collect()
    figures = {"warmed_up": resident_bytes(), "after_chunks": []}
    for _ in range(CHUNKS):
        load_repeatedly(args.function_name, args.loads // CHUNKS)
        gc.collect()
        figures["after_chunks"].append(resident_bytes())
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
