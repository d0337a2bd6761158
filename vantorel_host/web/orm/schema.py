"""Tables, columns, indexes and constraints created from the models; safe to run again."""

from __future__ import annotations

import logging
import re
from typing import TYPE_CHECKING

from .fields import Field, Many2many, Many2one
from .sql import quote

if TYPE_CHECKING:
    from .database import Cursor
    from .models import BaseModel
    from .registry import Registry

_logger = logging.getLogger(__name__)

_UNIQUE = re.compile(r"^\s*unique\s*\((?P<columns>[^)]*)\)\s*$", re.IGNORECASE)
_CHECK = re.compile(r"^\s*check\s*\((?P<expression>.*)\)\s*$", re.IGNORECASE | re.DOTALL)
_ONDELETE = {"set null": "SET NULL", "cascade": "CASCADE", "restrict": "RESTRICT"}
# serialises schema updates of several processes on one PostgreSQL database
_SCHEMA_LOCK_KEY = 0x76616E74


class SchemaError(Exception):
    """The schema cannot be brought up to the models without a decision about the data."""


class SchemaBuilder:
    def __init__(self, cr: Cursor, registry: Registry) -> None:
        self.cr = cr
        self.registry = registry
        self.dialect = cr.dialect
        self.models = [cls for cls in registry.models.values() if not cls._abstract]

    def build(self) -> None:
        if self.dialect == "postgresql":
            self.cr.execute("SELECT pg_advisory_xact_lock(%s)", [_SCHEMA_LOCK_KEY])
        existing = self._existing_columns()
        for model in self.models:
            if model._table in existing:
                self._add_missing_columns(model, existing[model._table])
            else:
                self._create_table(model)
        for model in self.models:
            self._create_relation_tables(model)
            if self.dialect == "postgresql":
                self._add_foreign_keys(model)
            self._add_sql_constraints(model, model._table in existing)
            self._create_indexes(model)

    def pending(self) -> list[str]:
        """What ``build()`` would add, one line each; empty when the schema is current."""
        existing = self._existing_columns()
        todo: list[str] = []
        for model in self.models:
            table = model._table
            if table not in existing:
                todo.append(f"table {table} is missing")
                continue
            for field in model._fields.values():
                if field.is_column and field.name not in existing[table]:
                    todo.append(f"column {table}.{field.name} is missing")
                if isinstance(field, Many2many) and field.relation not in existing:
                    todo.append(f"table {field.relation} is missing")
            names = self._existing_unique_names(table)
            for key, definition, _message in model._sql_constraints:
                if _UNIQUE.match(definition) and f"{table}_{key}" not in names:
                    todo.append(f"constraint {table}_{key} ({definition}) is missing")
        return todo

    # -- introspection ---------------------------------------------------
    def _existing_unique_names(self, table: str) -> set[str]:
        if self.dialect == "postgresql":
            return self._existing_constraints(table)
        self.cr.execute(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = %s", [table]
        )
        return {row[0] for row in self.cr.fetchall()}

    def _refuse_duplicates(self, model: type[BaseModel], unique: re.Match) -> None:
        """Stop before a unique constraint that the stored rows break, naming the duplicates."""
        columns = self._columns(unique)
        present = " AND ".join(f"{column} IS NOT NULL" for column in columns.split(", "))
        self.cr.execute(
            f"SELECT {columns}, COUNT(*) FROM {quote(model._table)} WHERE {present} "
            f"GROUP BY {columns} HAVING COUNT(*) > 1 ORDER BY COUNT(*) DESC, {columns} LIMIT 21"
        )
        rows = self.cr.fetchall()
        if not rows:
            return
        shown = ", ".join(
            f"{'/'.join(str(value) for value in row[:-1])!r} ({row[-1]} rows)" for row in rows[:20]
        )
        more = " and more" if len(rows) > 20 else ""
        raise SchemaError(
            f"{model._table}: {unique.group('columns').strip()} must be unique, but these values "
            f"repeat: {shown}{more}; change or remove the copies, then upgrade again"
        )

    def _existing_columns(self) -> dict[str, set[str]]:
        cr = self.cr
        tables: dict[str, set[str]] = {}
        if self.dialect == "postgresql":
            cr.execute("SELECT table_name, column_name FROM information_schema.columns "
                       "WHERE table_schema = current_schema()")
            for table, name in cr.fetchall():
                tables.setdefault(table, set()).add(name)
            return tables
        cr.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
        for (table,) in cr.fetchall():
            cr.execute(f"PRAGMA table_info({quote(table)})")
            tables[table] = {row[1] for row in cr.fetchall()}
        return tables

    def _existing_constraints(self, table: str) -> set[str]:
        self.cr.execute("SELECT conname FROM pg_constraint WHERE conrelid = %s::regclass",
                        [quote(table)])
        return {row[0] for row in self.cr.fetchall()}

    # -- tables and columns ----------------------------------------------
    def _column_sql(self, field: Field, inline_references: bool) -> str:
        sql = f"{quote(field.name)} {field.column_type[self.dialect]}"
        if field.required and field.name != "id":
            sql += " NOT NULL"
        if inline_references and isinstance(field, Many2one):
            comodel = self.registry[field.comodel_name]
            sql += (f" REFERENCES {quote(comodel._table)}(id)"
                    f" ON DELETE {_ONDELETE[field.ondelete]}")
        return sql

    def _create_table(self, model: type[BaseModel]) -> None:
        sqlite = self.dialect == "sqlite"
        parts = [self._column_sql(field, inline_references=sqlite)
                 for field in model._fields.values() if field.is_column]
        if sqlite:
            # SQLite adds constraints only with the table: checks go in here
            for key, definition, _message in model._sql_constraints:
                check = _CHECK.match(definition)
                if check:
                    name = quote(f"{model._table}_{key}")
                    parts.append(f"CONSTRAINT {name} CHECK ({check.group('expression')})")
        self.cr.execute(f"CREATE TABLE {quote(model._table)} ({', '.join(parts)})")

    def _add_missing_columns(self, model: type[BaseModel], columns: set[str]) -> None:
        for field in model._fields.values():
            if not field.is_column or field.name in columns:
                continue
            # a column added to a table with rows cannot be NOT NULL without a default
            required, field.required = field.required, False
            try:
                sql = self._column_sql(field, inline_references=self.dialect == "sqlite")
            finally:
                field.required = required
            self.cr.execute(f"ALTER TABLE {quote(model._table)} ADD COLUMN {sql}")
            _logger.info("Added column %s.%s", model._table, field.name)

    def _create_relation_tables(self, model: type[BaseModel]) -> None:
        for field in model._fields.values():
            if not isinstance(field, Many2many):
                continue
            comodel = self.registry[field.comodel_name]
            c1, c2 = quote(field.column1), quote(field.column2)
            self.cr.execute(
                f"CREATE TABLE IF NOT EXISTS {quote(field.relation)} ("
                f"{c1} INTEGER NOT NULL REFERENCES {quote(model._table)}(id) ON DELETE CASCADE, "
                f"{c2} INTEGER NOT NULL REFERENCES {quote(comodel._table)}(id) ON DELETE CASCADE, "
                f"PRIMARY KEY ({c1}, {c2}))")
            index = quote(f"{field.relation}_{field.column2}_{field.column1}_idx")
            self.cr.execute(f"CREATE INDEX IF NOT EXISTS {index} "
                            f"ON {quote(field.relation)} ({c2}, {c1})")

    def _add_foreign_keys(self, model: type[BaseModel]) -> None:
        constraints = None
        for field in model._fields.values():
            if not (isinstance(field, Many2one) and field.store):
                continue
            name = f"{model._table}_{field.name}_fkey"
            if constraints is None:
                constraints = self._existing_constraints(model._table)
            if name in constraints:
                continue
            comodel = self.registry[field.comodel_name]
            self.cr.execute(
                f"ALTER TABLE {quote(model._table)} ADD CONSTRAINT {quote(name)} "
                f"FOREIGN KEY ({quote(field.name)}) REFERENCES {quote(comodel._table)}(id) "
                f"ON DELETE {_ONDELETE[field.ondelete]}")

    def _add_sql_constraints(self, model: type[BaseModel], table_existed: bool) -> None:
        constraints = None
        for key, definition, _message in model._sql_constraints:
            name = f"{model._table}_{key}"
            unique = _UNIQUE.match(definition)
            if unique and table_existed and name not in self._existing_unique_names(model._table):
                self._refuse_duplicates(model, unique)
            if self.dialect == "sqlite":
                if unique:
                    self.cr.execute(f"CREATE UNIQUE INDEX IF NOT EXISTS {quote(name)} "
                                    f"ON {quote(model._table)} ({self._columns(unique)})")
                elif table_existed and _CHECK.match(definition):
                    _logger.warning("SQLite cannot add constraint %s to the existing table %s",
                                    name, model._table)
                elif not _CHECK.match(definition):
                    raise ValueError(f"Unsupported SQL constraint {definition!r} on {model._name}")
                continue
            if constraints is None:
                constraints = self._existing_constraints(model._table)
            if name in constraints:
                continue
            if unique:
                definition = f"UNIQUE ({self._columns(unique)})"
            elif not _CHECK.match(definition):
                raise ValueError(f"Unsupported SQL constraint {definition!r} on {model._name}")
            self.cr.execute(f"ALTER TABLE {quote(model._table)} ADD CONSTRAINT {quote(name)} "
                            f"{definition}")

    @staticmethod
    def _columns(unique: re.Match) -> str:
        names = unique.group("columns").split(",")
        return ", ".join(quote(name.strip().strip('"')) for name in names)

    def _create_indexes(self, model: type[BaseModel]) -> None:
        inverses = {name for (model_name, name) in self.registry.inverse_one2many
                    if model_name == model._name}
        for field in model._fields.values():
            # one2many reads select by the inverse many2one: index it too
            if field.is_column and (field.index or field.name in inverses) and field.name != "id":
                name = quote(f"{model._table}__{field.name}_index")
                self.cr.execute(f"CREATE INDEX IF NOT EXISTS {name} "
                                f"ON {quote(model._table)} ({quote(field.name)})")
