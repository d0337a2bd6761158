"""SQLite backend: a file in WAL mode, deferred transactions, a write lock for FOR UPDATE."""

from __future__ import annotations

import datetime
import decimal
import functools
import math
import os
import re
import sqlite3
import time
from collections.abc import Mapping
from typing import Any
from urllib.parse import parse_qs, unquote, urlsplit

from .database import Cursor, Database, Params
from .exceptions import IntegrityError, TransactionConflict

SQLITE_BUSY = 5
SQLITE_LOCKED = 6

_PLACEHOLDER = re.compile(r"%\((\w+)\)s|%s|%%")
# row locks that SQLite lacks: the clause is dropped and the database write lock taken instead
_ROW_LOCK = re.compile(
    r"\s+FOR\s+(?:NO\s+KEY\s+)?(?:UPDATE|SHARE|KEY\s+SHARE)(?:\s+OF\s+[\w\",\s.]+?)?"
    r"(?P<nowait>\s+NOWAIT)?(?:\s+SKIP\s+LOCKED)?\s*;?\s*$",
    re.IGNORECASE,
)
_LOCK_TABLE = "_vantorel_write_lock"


@functools.lru_cache(maxsize=2048)
def _translated_text(query: str, named: bool) -> str:
    """The query with SQLite's placeholders (``?`` or ``:name``); statements repeat, so the
    translation is kept."""
    def replace(match: re.Match) -> str:
        if match.group(0) == "%%":
            return "%"
        if (match.group(1) is None) == named:
            raise ValueError("Mixed %s and %(name)s placeholders")
        return ":" + match.group(1) if named else "?"

    return _PLACEHOLDER.sub(replace, query)


@functools.lru_cache(maxsize=2048)
def _row_lock(query: str) -> tuple[str, bool, bool]:
    """(the query without a row-lock clause, whether it had one, whether NOWAIT)."""
    lock = _ROW_LOCK.search(query)
    if lock is None:
        return query, False, False
    return query[: lock.start()], True, bool(lock.group("nowait"))


def _translate_placeholders(query: str, params: Params) -> tuple[str, Any]:
    if isinstance(params, Mapping):
        return _translated_text(query, True), {k: _adapt(v) for k, v in params.items()}
    return _translated_text(query, False), [_adapt(v) for v in params or ()]


_AS_THEY_ARE = frozenset({int, str, float, bytes, type(None)})


_INT64 = range(-(2**63), 2**63)


def _adapt(value: Any) -> Any:
    """Python values as SQLite stores them: dates as ISO text, booleans as 0/1."""
    if type(value) in _AS_THEY_ARE:
        if type(value) is int and value not in _INT64:
            # sqlite3 cannot bind it (OverflowError); as a float it equals no stored
            # integer, as the number does on PostgreSQL
            if value.bit_length() < 1024:
                return float(value)
            return math.inf if value > 0 else -math.inf
        return value  # most parameters: ids and text
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.UTC).replace(tzinfo=None)
        return value.isoformat(" ")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return float(value)
    if isinstance(value, (list, tuple)):
        raise TypeError("Lists are not SQL values; expand them into IN (%s, ...)")
    return value


@functools.lru_cache(maxsize=512)
def _like_regex(pattern: str, ignore_case: bool) -> re.Pattern:
    # PostgreSQL's LIKE: % any run, _ one character, backslash escapes the next one
    out = []
    chars = iter(pattern)
    for char in chars:
        if char == "\\":
            out.append(re.escape(next(chars, "\\")))
        elif char == "%":
            out.append(".*")
        elif char == "_":
            out.append(".")
        else:
            out.append(re.escape(char))
    return re.compile("".join(out), re.DOTALL | (re.IGNORECASE if ignore_case else 0))


def _like(value: Any, pattern: Any) -> int | None:
    if value is None or pattern is None:
        return None
    return int(_like_regex(str(pattern), False).fullmatch(str(value)) is not None)


def _ilike(value: Any, pattern: Any) -> int | None:
    if value is None or pattern is None:
        return None
    return int(_like_regex(str(pattern), True).fullmatch(str(value)) is not None)


def _translate_error(exc: sqlite3.Error) -> Exception:
    code = getattr(exc, "sqlite_errorcode", None)
    if isinstance(exc, sqlite3.OperationalError) and code is not None \
            and code & 0xFF in (SQLITE_BUSY, SQLITE_LOCKED):
        return TransactionConflict(f"SQLite: {exc} ({getattr(exc, 'sqlite_errorname', code)})")
    if isinstance(exc, sqlite3.IntegrityError):
        message = str(exc)
        constraint = None
        match = re.match(r"CHECK constraint failed: (\w+)", message)
        if match:
            constraint = match.group(1)
        return IntegrityError(message, constraint)
    return exc


class SqliteCursor(Cursor):
    dialect = "sqlite"
    _database: SqliteDatabase

    def __init__(self, database: SqliteDatabase, connection: sqlite3.Connection) -> None:
        super().__init__(database, connection)
        self._cursor = connection.cursor()
        # when the transaction began (seconds since the epoch); a datetime only if asked for
        self._started: float | None = None
        self._write_locked = False

    def _raw_cursor(self) -> sqlite3.Cursor:
        return self._cursor

    def _begin(self, immediate: bool = False) -> None:
        if self._connection.in_transaction:
            return
        self._run("BEGIN IMMEDIATE" if immediate else "BEGIN")
        self._write_locked = immediate
        self._started = time.time()

    def _run(self, query: str, params: Any = ()) -> None:
        try:
            self._cursor.execute(query, params)
        except sqlite3.Error as exc:
            translated = _translate_error(exc)
            if translated is exc:
                raise
            raise translated from exc

    def _execute(self, query: str, params: Params) -> None:
        query, locks, nowait = _row_lock(query)
        if locks:
            self._take_write_lock(nowait=nowait)
        else:
            self._begin()
        if params is None:
            self._run(query)
        else:
            self._run(*_translate_placeholders(query, params))

    def _take_write_lock(self, nowait: bool) -> None:
        """Serialise with every other writer until the transaction ends: SQLite has no row
        locks, so a row lock takes the database's write lock."""
        if self._write_locked:
            return
        timeout = self._database.busy_timeout_ms
        if nowait:
            self._connection.execute("PRAGMA busy_timeout = 0")
        try:
            if not self._connection.in_transaction:
                self._begin(immediate=True)
            else:
                # a no-op write upgrades the deferred transaction; a stale snapshot fails here
                self._run(f'UPDATE "{_LOCK_TABLE}" SET id = id WHERE 0')
                self._write_locked = True
        finally:
            if nowait:
                self._connection.execute(f"PRAGMA busy_timeout = {int(timeout)}")

    def _transaction_start(self) -> datetime.datetime:
        self._begin()
        assert self._started is not None
        return datetime.datetime.fromtimestamp(self._started, datetime.UTC).replace(tzinfo=None)

    def _commit(self) -> None:
        if self._connection.in_transaction:
            self._run("COMMIT")
        self._write_locked = False

    def _rollback(self) -> None:
        if self._connection is not None and self._connection.in_transaction:
            self._connection.rollback()
        self._write_locked = False


class SqliteDatabase(Database):
    dialect = "sqlite"
    cursor_class = SqliteCursor

    def __init__(self, url: str, busy_timeout: float | None = None, **options: Any) -> None:
        super().__init__(url, **options)
        parts = urlsplit(url)
        path = unquote(parts.path)
        if parts.netloc:
            raise ValueError(f"Invalid SQLite URL {url!r}: use sqlite:///relative.db "
                             "or sqlite:////absolute/path.db")
        # sqlite:///x.db is relative, sqlite:////x.db absolute
        path = path[1:] if path.startswith("/") else path
        if not path or path == ":memory:":
            raise ValueError(f"Invalid SQLite URL {url!r}: a database file is needed "
                             "(each transaction opens its own connection)")
        self.path = os.path.abspath(path)
        query = parse_qs(parts.query)
        seconds = busy_timeout if busy_timeout is not None \
            else float(query.get("timeout", ["20"])[0])
        self.busy_timeout_ms = int(seconds * 1000)
        directory = os.path.dirname(self.path)
        if directory:
            os.makedirs(directory, exist_ok=True)
        connection = self._connect()
        try:
            connection.execute(
                f'CREATE TABLE IF NOT EXISTS "{_LOCK_TABLE}" (id INTEGER PRIMARY KEY)')
        finally:
            connection.close()

    def _connect(self) -> sqlite3.Connection:
        connection = sqlite3.connect(
            self.path,
            isolation_level=None,  # transactions are begun and ended explicitly
            check_same_thread=False,
            timeout=self.busy_timeout_ms / 1000,
        )
        connection.execute(f"PRAGMA busy_timeout = {self.busy_timeout_ms}")
        mode = connection.execute("PRAGMA journal_mode = WAL").fetchone()[0]
        if mode.lower() != "wal":
            connection.close()
            raise RuntimeError(f"SQLite database {self.path} refused WAL mode ({mode})")
        connection.execute("PRAGMA foreign_keys = ON")
        connection.create_function("vt_like", 2, _like, deterministic=True)
        connection.create_function("vt_ilike", 2, _ilike, deterministic=True)
        return connection

    def _reset(self, connection: sqlite3.Connection) -> None:
        if connection.in_transaction:
            connection.rollback()
