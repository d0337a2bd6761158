"""Prints what the installed vantorel module carries: version, entries, classes and pieces.

    python -m sources.describe

Class names come from loading each entry; piece counts and sizes from the controller texts
that the committed store was generated from (a test keeps the two in step).
"""

from __future__ import annotations

import sys

import vantorel
from sources import generate
from sources.stand_in import StandInHttp, validate_token  # noqa: F401  (used by the texts)

# Bound here because the controller texts take every free name from their caller's globals.
http = StandInHttp(keep_routes=False)


def describe() -> list[str]:
    controllers = generate.read_controllers(generate.default_controller_paths())
    lines = [f"vantorel {vantorel.__version__} ({vantorel.__file__})"]
    header = ("load function", "class", "pieces", "characters", "bytes", "stored bytes")
    rows = [header]
    for controller in controllers:
        cls = getattr(vantorel, controller.function_name)({})
        rows.append(
            (
                controller.function_name,
                cls.__name__,
                str(len(controller.pieces)),
                f"{len(controller.text):,}",
                f"{len(controller.text.encode()):,}",
                f"{sum(len(piece.encode()) for piece in controller.pieces):,}",
            )
        )
    widths = [max(len(row[column]) for row in rows) for column in range(len(header))]
    for row in rows:
        cells = [
            cell.ljust(width) if column < 2 else cell.rjust(width)
            for column, (cell, width) in enumerate(zip(row, widths, strict=True))
        ]
        lines.append("  ".join(cells).rstrip())
    return lines


def main() -> int:
    try:
        print("\n".join(describe()))
    except generate.StoreError as error:
        print(f"describe: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
