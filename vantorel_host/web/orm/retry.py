"""Odoo's retry of a whole transaction after a conflict with a concurrent one."""

from __future__ import annotations

import logging
import random
import time
from collections.abc import Callable
from typing import TYPE_CHECKING, TypeVar

from .exceptions import TransactionConflict

if TYPE_CHECKING:
    from .database import Cursor, Database

_logger = logging.getLogger(__name__)
T = TypeVar("T")

MAX_ATTEMPTS = 5


def retrying(db: Database, func: Callable[[Cursor], T], attempts: int = MAX_ATTEMPTS) -> T:
    """Run ``func(cr)`` in a new transaction and commit it.

    On a TransactionConflict (from ``func`` or from the commit, or one that ``func`` met
    and caught: the cursor keeps it) the transaction is rolled back and run again, up to
    ``attempts`` in all, after a random pause of 0 to 2**attempt seconds; the last conflict
    is re-raised.  Any other exception propagates after the rollback.
    """
    if attempts < 1:
        raise ValueError("attempts must be at least 1")
    for attempt in range(1, attempts + 1):
        cr = db.cursor()
        try:
            with cr:
                return func(cr)
        except Exception as exc:
            # A conflict anywhere in the transaction loses it, even one that ``func`` caught
            # and followed by another error.
            conflict = exc if isinstance(exc, TransactionConflict) else cr.conflict
            if conflict is None:
                raise
            left = attempts - attempt
            if not left:
                _logger.info("%s, maximum number of tries reached", conflict)
                if conflict is exc:
                    raise
                raise conflict from exc
            wait = random.uniform(0.0, 2 ** attempt)
            _logger.info("%s, %d tries left, try again in %.4f s", conflict, left, wait)
            time.sleep(wait)
    raise AssertionError("unreachable")
