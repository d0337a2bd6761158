"""One pass at a time per database, across threads, worker processes and hosts.

PostgreSQL: a transaction-level advisory lock, held by a connection of its own for the whole
pass and released by the server when that transaction ends, even if the process dies.
SQLite (one host): an exclusive ``flock`` on a file beside the database.
"""

from __future__ import annotations

import contextlib
import fcntl
import os
import zlib
from collections.abc import Iterator
from typing import Any

LOCK_KEY = zlib.crc32(b"vantorel reconcile pass")


@contextlib.contextmanager
def pass_lock(db: Any) -> Iterator[bool]:
    """Yields True when this caller holds the lock for the block, False when another does."""
    if db.dialect == "postgresql":
        cr = db.cursor()
        try:
            cr.execute("SELECT pg_try_advisory_xact_lock(%s)", [LOCK_KEY])
            yield bool(cr.fetchone()[0])
        finally:
            cr.rollback()
            cr.close()
        return
    with open(_lock_path(db), "a+b") as handle:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            yield False
            return
        try:
            yield True
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def _lock_path(db: Any) -> str:
    path = getattr(db, "path", None)
    if not path:
        path = db.url.split("sqlite:///", 1)[-1]
    return os.path.abspath(path) + ".reconcile.lock"
