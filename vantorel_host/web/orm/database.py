"""Database handles and cursors shared by both backends.

A ``Database`` is shared by the threads of a server; every ``cursor()`` is one
transaction on a connection of its own, taken from a small pool.  SQL is written
with psycopg's ``%s`` placeholders on both backends.
"""

from __future__ import annotations

import contextlib
import datetime
import itertools
import logging
import threading
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any
from urllib.parse import urlsplit

from .exceptions import TransactionConflict
from .schema import SchemaBuilder

_logger = logging.getLogger(__name__)

Params = Sequence[Any] | Mapping[str, Any] | None


class Cursor:
    """One transaction.  Commits at the end of a ``with`` block, rolls back on an exception."""

    dialect: str = ""

    def __init__(self, database: Database, connection: Any) -> None:
        self._database = database
        self._connection = connection
        self._closed = False
        self._now: datetime.datetime | None = None
        self._savepoint_ids = itertools.count(1)
        # statements run through execute(), for tests and benchmarks that count queries
        self.sql_count = 0
        # called after a rollback (or one to a savepoint): record caches drop what the
        # database forgot; as in Odoo, they stay valid after a commit
        self._reset_listeners: list[Callable[[], None]] = []
        # called before a commit and a savepoint: pending record work reaches the database
        self._flush_listeners: list[Callable[[], None]] = []
        # the record cache and pending work that the environments of this transaction share
        self.orm_state: dict[int, Any] = {}
        # the first conflict with a concurrent transaction that a statement ran into: the
        # transaction is lost then, even when the caller caught the error and went on
        self.conflict: TransactionConflict | None = None

    # -- context manager -------------------------------------------------
    def __enter__(self) -> Cursor:
        return self

    def __exit__(self, exc_type: Any, exc: Any, tb: Any) -> None:
        try:
            if exc_type is None:
                self.commit()
            else:
                self.rollback()
        finally:
            self.close()

    # -- statements ------------------------------------------------------
    def execute(self, query: str, params: Params = None) -> None:
        """Run one statement; ``params`` bind the ``%s`` (or ``%(name)s``) placeholders."""
        self._check_open()
        self.sql_count += 1
        try:
            self._execute(query, params)
        except TransactionConflict as exc:
            if self.conflict is None:
                self.conflict = exc
            raise

    def _execute(self, query: str, params: Params) -> None:
        raise NotImplementedError

    def fetchone(self) -> tuple | None:
        return self._raw_cursor().fetchone()

    def fetchall(self) -> list[tuple]:
        return list(self._raw_cursor().fetchall())

    def fetchmany(self, size: int) -> list[tuple]:
        return list(self._raw_cursor().fetchmany(size))

    def dictfetchone(self) -> dict | None:
        row = self.fetchone()
        return None if row is None else dict(zip(self._column_names(), row, strict=True))

    def dictfetchall(self) -> list[dict]:
        names = self._column_names()
        return [dict(zip(names, row, strict=True)) for row in self.fetchall()]

    @property
    def rowcount(self) -> int:
        return self._raw_cursor().rowcount

    @property
    def description(self) -> Any:
        return self._raw_cursor().description

    def _column_names(self) -> list[str]:
        return [column[0] for column in self.description or ()]

    def _raw_cursor(self) -> Any:
        raise NotImplementedError

    # -- transaction -----------------------------------------------------
    def now(self) -> datetime.datetime:
        """The transaction's start time: naive UTC, whole seconds."""
        self._check_open()
        if self._now is None:
            self._now = self._transaction_start().replace(microsecond=0)
        return self._now

    def _transaction_start(self) -> datetime.datetime:
        raise NotImplementedError

    def commit(self) -> None:
        """Commit; a transaction that ran into a conflict is not committed but raises it again
        (it was rolled back by the database, or must be: its reads may be stale)."""
        self._check_open()
        if self.conflict is not None:
            raise TransactionConflict(f"{self.conflict} (seen earlier in this transaction)")
        if not self._aborted():
            # an aborted transaction has nothing to send: its commit is a rollback
            self.flush()
        self._commit()
        self._now = None

    def rollback(self) -> None:
        if self._closed:
            return
        self._rollback()
        self._now = None
        self._notify_reset()

    def _aborted(self) -> bool:
        """Whether a failed statement has aborted the transaction."""
        return False

    def _commit(self) -> None:
        raise NotImplementedError

    def _rollback(self) -> None:
        raise NotImplementedError

    def flush(self) -> None:
        """Send what the records of this transaction still hold back."""
        for listener in list(self._flush_listeners):
            listener()

    def _notify_reset(self) -> None:
        for listener in list(self._reset_listeners):
            listener()

    @contextlib.contextmanager
    def savepoint(self) -> Iterator[None]:
        """A nested block whose changes are undone alone when it raises."""
        name = f"sp_{next(self._savepoint_ids)}"
        self.flush()
        self.execute(f"SAVEPOINT {name}")
        try:
            yield
        except BaseException:
            self.execute(f"ROLLBACK TO SAVEPOINT {name}")
            self.execute(f"RELEASE SAVEPOINT {name}")
            self._notify_reset()
            raise
        else:
            self.execute(f"RELEASE SAVEPOINT {name}")

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        self._reset_listeners.clear()
        self._flush_listeners.clear()
        self.orm_state.clear()
        self._database._release(self._connection)
        self._connection = None

    @property
    def closed(self) -> bool:
        return self._closed

    @property
    def database(self) -> Database:
        """The database of this transaction, for work that needs a transaction of its own."""
        return self._database

    def _check_open(self) -> None:
        if self._closed:
            raise RuntimeError("Cursor already closed")


class Database:
    """A database reachable by URL; hands out one connection per cursor."""

    dialect: str = ""
    cursor_class: type[Cursor] = Cursor

    def __init__(self, url: str, pool_size: int = 16, max_connections: int = 64,
                 acquire_timeout: float = 30.0) -> None:
        self.url = url
        self._pool: list[Any] = []
        self._pool_lock = threading.Lock()
        # idle connections kept for reuse
        self._pool_size = pool_size
        # connections in use at once; a cursor waits up to acquire_timeout for one
        self._slots = threading.BoundedSemaphore(max_connections)
        self._acquire_timeout = acquire_timeout
        self._closed = False

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self.dialect} {self.display_url}>"

    @property
    def display_url(self) -> str:
        parts = urlsplit(self.url)
        if parts.password:
            return self.url.replace(f":{parts.password}@", ":***@")
        return self.url

    def cursor(self) -> Cursor:
        """A new transaction on a connection of its own."""
        if self._closed:
            raise RuntimeError(f"{self!r} is closed")
        if not self._slots.acquire(timeout=self._acquire_timeout):
            raise TimeoutError(f"No free connection to {self.display_url} "
                               f"after {self._acquire_timeout:g} s")
        try:
            connection = self._take_connection()
        except BaseException:
            self._slots.release()
            raise
        return self.cursor_class(self, connection)

    def _take_connection(self) -> Any:
        with self._pool_lock:
            while self._pool:
                connection = self._pool.pop()
                if self._usable(connection):
                    return connection
                self._discard(connection)
        return self._connect()

    def _release(self, connection: Any) -> None:
        try:
            if connection is None:
                return
            if not self._usable(connection):  # lost: nothing to reset, nothing to warn of
                self._discard(connection)
                return
            try:
                self._reset(connection)
            except Exception:
                _logger.warning("Dropping a connection that could not be reset", exc_info=True)
                self._discard(connection)
                return
            with self._pool_lock:
                if not self._closed and len(self._pool) < self._pool_size:
                    self._pool.append(connection)
                    return
            self._discard(connection)
        finally:
            self._slots.release()

    def discard_idle(self) -> None:
        """Close the idle connections, as after the server restarted: they are all dead."""
        with self._pool_lock:
            pool, self._pool = self._pool, []
        for connection in pool:
            self._discard(connection)

    def close(self) -> None:
        """Close the idle connections; cursors still open close theirs when they end."""
        with self._pool_lock:
            self._closed = True
            pool, self._pool = self._pool, []
        for connection in pool:
            self._discard(connection)

    def init_schema(self, registry: Any) -> None:
        """Create or complete the tables, columns, indexes and constraints of the models."""
        started = time.monotonic()
        with self.cursor() as cr:
            SchemaBuilder(cr, registry).build()
        _logger.debug("Schema of %s ready in %.3f s", self.display_url, time.monotonic() - started)

    def pending_schema(self, registry: Any) -> list[str]:
        """What ``init_schema`` would still add, one line each; empty when current."""
        with self.cursor() as cr:
            return SchemaBuilder(cr, registry).pending()

    # -- backend hooks ---------------------------------------------------
    def _connect(self) -> Any:
        raise NotImplementedError

    def _usable(self, connection: Any) -> bool:
        return True

    def _reset(self, connection: Any) -> None:
        raise NotImplementedError

    def _discard(self, connection: Any) -> None:
        with contextlib.suppress(Exception):
            connection.close()

