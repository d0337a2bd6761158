"""Per-address request limits whose counters live in the database.

Every worker process of a server counts in the same table, so a limit holds for the whole
deployment, not per process. Counting runs in a short transaction of its own, before the
request's transaction: a refused request writes nothing else. Windows are fixed minutes
(by default); a counter row is kept for its window and the next, and swept later.
"""

from __future__ import annotations

import logging
import random
import time
from collections.abc import Callable
from typing import Any

_logger = logging.getLogger(__name__)

TABLE = "rate_limit_hit"
SWEEP_CHANCE = 0.02  # one counting in fifty also deletes the counters of past windows

CREATE_TABLE = f"""
CREATE TABLE IF NOT EXISTS {TABLE} (
    scope VARCHAR NOT NULL,
    address VARCHAR NOT NULL,
    window_start BIGINT NOT NULL,
    hits INTEGER NOT NULL,
    PRIMARY KEY (scope, address, window_start)
)"""

COUNT = f"""
INSERT INTO {TABLE} (scope, address, window_start, hits) VALUES (%s, %s, %s, 1)
ON CONFLICT (scope, address, window_start) DO UPDATE SET hits = {TABLE}.hits + 1
RETURNING hits"""


class RateLimiter:
    """Counts requests per (scope, client address) and window on database ``db``.

    ``clock`` gives the current Unix time; tests move it instead of sleeping.
    """

    def __init__(
        self, db: Any, clock: Callable[[], float] = time.time, window_seconds: int = 60
    ) -> None:
        self.db = db
        self.clock = clock
        self.window_seconds = window_seconds
        self._table_ready = False

    def allow(self, scope: str, address: str, limit: int) -> bool:
        """Count one request; False once ``limit`` requests of this window were counted.

        A limit of 0 or less turns the limit off (nothing is counted).
        """
        if limit <= 0:
            return True
        window = int(self.clock() // self.window_seconds) * self.window_seconds
        self.ensure_table()
        with self.db.cursor() as cr:
            if cr.dialect == "postgresql":
                # Concurrent counts of one address must add up, not conflict and retry.
                cr.execute("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")
            cr.execute(COUNT, [scope, address[:64], window])
            (hits,) = cr.fetchone()
            if random.random() < SWEEP_CHANCE:
                # the window before this one is kept, for whoever looks at the counts
                previous = window - self.window_seconds
                cr.execute(f"DELETE FROM {TABLE} WHERE window_start < %s", [previous])
        return hits <= limit

    def retry_after(self) -> int:
        """Seconds until the current window ends."""
        now = self.clock()
        return max(1, int(self.window_seconds - now % self.window_seconds + 0.999))

    def ensure_table(self) -> None:
        """Creates the counters' table unless it exists (once per limiter)."""
        if self._table_ready:
            return
        try:
            with self.db.cursor() as cr:
                cr.execute(CREATE_TABLE)
        except Exception:
            # Workers starting together may race to create it: one wins, the others see it.
            _logger.debug("creating %s raced with another process; trying again", TABLE)
            with self.db.cursor() as cr:
                cr.execute(CREATE_TABLE)
        self._table_ready = True
