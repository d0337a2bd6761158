"""The database behind a URL: SQLite or PostgreSQL."""

from __future__ import annotations

from typing import Any

from .database import Database
from .postgresql import PostgresDatabase
from .sqlite import SqliteDatabase


def connect(url: str, **options: Any) -> Database:
    """Open ``sqlite:///path.db`` (relative) / ``sqlite:////abs/path.db`` or ``postgresql://...``."""
    scheme = url.split(":", 1)[0].lower()
    if scheme == "sqlite":
        return SqliteDatabase(url, **options)
    if scheme in ("postgresql", "postgres"):
        return PostgresDatabase(url, **options)
    raise ValueError(f"Unsupported database URL {url!r}: use sqlite:///PATH or postgresql://...")
