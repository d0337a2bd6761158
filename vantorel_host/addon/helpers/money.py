"""Amounts: yuan on records, whole fen at WeChat Pay and in every sum."""

from __future__ import annotations

import decimal
import math
from typing import Any

CENT = decimal.Decimal("0.01")


def fen_of(yuan: Any) -> int:
    """Whole fen of a yuan amount stored as a float (12.5 gives 1250, 0.285 gives 29).

    The float's shortest decimal form is rounded half up to the fen, so the binary noise of
    a float never moves an amount by a fen.
    """
    if not yuan:
        return 0
    value = float(yuan)
    if not math.isfinite(value):
        raise ValueError(f"not a finite amount: {yuan!r}")
    return int(decimal.Decimal(repr(value)).quantize(CENT, decimal.ROUND_HALF_UP) * 100)


def yuan_of(fen: int) -> float:
    """The yuan float of a whole number of fen, as records store it."""
    return fen / 100
