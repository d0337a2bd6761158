"""Errors raised by the records layer."""

from __future__ import annotations


class TransactionConflict(Exception):
    """The transaction lost a race with another one and must be retried as a whole.

    Raised for PostgreSQL serialization failures, deadlocks and unavailable locks,
    and for SQLite's busy or locked database.  The driver error is ``__cause__``.
    """


class IntegrityError(Exception):
    """A database constraint refused the change (unique, not null, foreign key, check).

    ``message`` is the model's text for a named SQL constraint when one matched,
    otherwise the database's own message.  Never retried.
    """

    def __init__(self, message: str, constraint: str | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.constraint = constraint


class MissingError(Exception):
    """A record that the operation needs does not exist (any more)."""


class ValidationError(Exception):
    """A Python constraint (``@api.constrains``) refused the values."""


class InvalidText(ValueError):
    """A text the records cannot hold alike on every database: a NUL character, which
    PostgreSQL refuses and SQLite would cut the text at. ``field`` names the field."""

    def __init__(self, field: str) -> None:
        super().__init__(f"{field}: must not contain a NUL character")
        self.field = field
