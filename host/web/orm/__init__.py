"""The records layer: Odoo 16-style models on SQLite or PostgreSQL.

    from host.web.orm import api, fields, models
    from host.web.orm import Registry, Environment, connect, TransactionConflict, retrying
"""

from . import api, fields, models
from .database import Cursor, Database, connect
from .environment import Environment
from .exceptions import IntegrityError, MissingError, TransactionConflict, ValidationError
from .fields import Command
from .registry import Registry
from .retry import retrying

__all__ = [
    "api",
    "fields",
    "models",
    "Command",
    "Cursor",
    "Database",
    "Environment",
    "IntegrityError",
    "MissingError",
    "Registry",
    "TransactionConflict",
    "ValidationError",
    "connect",
    "retrying",
]
