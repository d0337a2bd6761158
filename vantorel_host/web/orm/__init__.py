"""The records layer: Odoo 16-style models on SQLite or PostgreSQL.

    from vantorel_host.web.orm import api, fields, models
    from vantorel_host.web.orm import Registry, Environment, connect, TransactionConflict, retrying

    db = connect("sqlite:///var/shop.db")       # or postgresql://user@host:5432/name
    db.init_schema(registry)                     # registry = Registry([SaleOrder, ...])
    with db.cursor() as cr:                      # one transaction
        env = Environment(cr, registry)
        env["sale.order"].search([("state", "=", "draft")], limit=1)

Modules: ``fields`` (field types and values), ``models`` (recordsets: read, search,
create, write, unlink), ``domains`` (domain to SQL), ``ordering``, ``grouping``
(read_group), ``x2many`` (commands), ``recompute`` (stored computed fields),
``environment`` (cache), ``registry`` (model classes and dependencies), ``schema``,
``database`` with ``sqlite`` and ``postgresql`` (connections, cursors, conflicts),
``backends`` (connect), ``retry``, ``config_parameter`` (ir.config_parameter).

Imports go one way, bottom to top: ``sql``; ``domains`` and ``ordering``; ``fields``;
``recompute``, ``x2many``, ``grouping``; ``models``; ``registry`` and ``environment``.
Types that point back are imported for type checking only.
"""

from . import api, fields, models
from .backends import connect
from .database import Cursor, Database
from .environment import Environment
from .exceptions import IntegrityError, MissingError, TransactionConflict, ValidationError
from .fields import Command
from .registry import Registry
from .retry import retrying
from .schema import SchemaError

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
    "SchemaError",
    "TransactionConflict",
    "ValidationError",
    "connect",
    "retrying",
]
