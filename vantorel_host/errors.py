"""How the command line tells a user what went wrong: one line, no traceback."""

from __future__ import annotations

import sqlite3

import psycopg


class CommandError(Exception):
    """A mistake in what the user asked for, or a state the command cannot work in.

    ``status`` is the exit code: 1 for a refused action, 2 for a usage or configuration error.
    """

    def __init__(self, message: str, status: int = 2) -> None:
        super().__init__(message)
        self.status = status


def _first_line(text: object) -> str:
    lines = [line.strip() for line in str(text).strip().splitlines() if line.strip()]
    return lines[0] if lines else ""


def describe(error: BaseException) -> str:
    """One line naming what failed, without internals a user cannot act on."""
    if isinstance(error, psycopg.OperationalError):
        return f"cannot use the PostgreSQL database: {_first_line(error)}"
    if isinstance(error, sqlite3.Error):
        return f"cannot use the SQLite database: {_first_line(error)}"
    if isinstance(error, OSError) and error.strerror:
        where = f"{error.filename}: " if error.filename else ""
        return f"{where}{error.strerror}"
    return _first_line(error) or type(error).__name__
