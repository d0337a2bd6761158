"""PostgreSQL backend (psycopg 3): REPEATABLE READ transactions, a pool of connections."""

from __future__ import annotations

import datetime
from typing import Any

import psycopg
from psycopg import errors as pg_errors

from .database import Cursor, Database, Params
from .exceptions import IntegrityError, TransactionConflict

# the errors after which Odoo retries the whole request
_CONFLICTS = (
    pg_errors.SerializationFailure,
    pg_errors.DeadlockDetected,
    pg_errors.LockNotAvailable,
)


def _translate_error(exc: psycopg.Error) -> Exception:
    if isinstance(exc, _CONFLICTS):
        return TransactionConflict(f"PostgreSQL: {exc.sqlstate}: {str(exc).strip()}")
    if isinstance(exc, psycopg.IntegrityError):
        constraint = getattr(exc.diag, "constraint_name", None)
        return IntegrityError(str(exc).strip(), constraint)
    return exc


class PostgresCursor(Cursor):
    dialect = "postgresql"

    def __init__(self, database: PostgresDatabase, connection: psycopg.Connection) -> None:
        super().__init__(database, connection)
        self._cursor = connection.cursor()

    def _raw_cursor(self) -> psycopg.Cursor:
        return self._cursor

    def _execute(self, query: str, params: Params) -> None:
        try:
            self._cursor.execute(query, params)
        except psycopg.Error as exc:
            if isinstance(exc, pg_errors.InFailedSqlTransaction) and self.conflict is not None:
                # a statement after a conflict that the caller caught: still that conflict
                raise TransactionConflict(f"{self.conflict} (transaction aborted)") from exc
            if self.sql_count == 1 and (self._connection.closed or self._connection.broken):
                # A pooled connection the server closed (a restart, an idle timeout): nothing
                # ran in this transaction, so it runs again on a new connection, as after a
                # conflict; the pool's other idle connections date from before too.
                self._database.discard_idle()
                raise TransactionConflict(f"PostgreSQL: connection lost: {exc}") from exc
            translated = _translate_error(exc)
            if translated is exc:
                raise
            raise translated from exc

    def fetchone(self) -> tuple | None:
        return self._cursor.fetchone() if self._cursor.description else None

    def fetchall(self) -> list[tuple]:
        return self._cursor.fetchall() if self._cursor.description else []

    def _transaction_start(self) -> datetime.datetime:
        self.execute("SELECT (now() AT TIME ZONE 'UTC')")
        row = self.fetchone()
        assert row is not None
        return row[0]

    def _aborted(self) -> bool:
        return self._connection.info.transaction_status == psycopg.pq.TransactionStatus.INERROR

    def _commit(self) -> None:
        try:
            self._connection.commit()
        except psycopg.Error as exc:
            translated = _translate_error(exc)
            if translated is exc:
                raise
            raise translated from exc

    def _rollback(self) -> None:
        if self._connection is not None and not self._connection.closed:
            self._connection.rollback()


class PostgresDatabase(Database):
    dialect = "postgresql"
    cursor_class = PostgresCursor

    def __init__(self, url: str, connect_timeout: float = 10.0, lock_timeout: float = 20.0,
                 **options: Any) -> None:
        super().__init__(url, **options)
        self.connect_timeout = connect_timeout
        # a lock wait longer than this fails as a conflict (and the request is retried)
        self.lock_timeout = lock_timeout

    def _connect(self) -> psycopg.Connection:
        connection = psycopg.connect(
            self.url,
            autocommit=False,
            connect_timeout=max(1, int(self.connect_timeout)),
            options=f"-c timezone=UTC -c lock_timeout={int(self.lock_timeout * 1000)}",
        )
        connection.isolation_level = psycopg.IsolationLevel.REPEATABLE_READ
        return connection

    def _usable(self, connection: psycopg.Connection) -> bool:
        return not connection.closed and not connection.broken

    def _reset(self, connection: psycopg.Connection) -> None:
        if connection.closed or connection.broken:
            raise RuntimeError("connection lost")
        connection.rollback()
