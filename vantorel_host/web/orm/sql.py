"""Small helpers to build SQL text; values always travel as bound parameters."""

from __future__ import annotations

import functools
import re
from collections.abc import Iterable, Sequence

_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


@functools.lru_cache(maxsize=4096)
def quote(identifier: str) -> str:
    """Quote a table, column or alias name, refusing anything that is not a plain identifier."""
    if not _IDENTIFIER.match(identifier):
        raise ValueError(f"Invalid SQL identifier {identifier!r}")
    return f'"{identifier}"'


@functools.lru_cache(maxsize=4096)
def column(alias: str, name: str) -> str:
    return f"{quote(alias)}.{quote(name)}"


def in_list(expression: str, values: Sequence[object], negate: bool = False) -> tuple[str, list]:
    """``expression IN (%s, ...)``; an empty list gives a constant condition."""
    if not values:
        return ("TRUE" if negate else "FALSE"), []
    placeholders = ", ".join(["%s"] * len(values))
    operator = "NOT IN" if negate else "IN"
    return f"{expression} {operator} ({placeholders})", list(values)


def split_every(size: int, items: Iterable) -> Iterable[list]:
    chunk: list = []
    for item in items:
        chunk.append(item)
        if len(chunk) == size:
            yield chunk
            chunk = []
    if chunk:
        yield chunk


class Query:
    """A SELECT on one model's table: its joins, conditions, order and bounds."""

    def __init__(self, table: str, alias: str | None = None, dialect: str = "postgresql") -> None:
        self.table = table
        self.dialect = dialect
        self.alias = alias or table
        self._joins: dict[str, tuple[str, str, str]] = {}
        self.where: list[str] = []
        self.where_params: list = []
        self.order: str | None = None
        self.limit: int | None = None
        self.offset: int = 0

    def add_where(self, clause: str, params: Sequence[object] = ()) -> None:
        self.where.append(clause)
        self.where_params.extend(params)

    def left_join(self, lhs_alias: str, lhs_column: str, table: str, rhs_column: str,
                  link: str) -> str:
        """Join ``table`` once per link and return its alias."""
        alias = f"{lhs_alias}__{link}"
        if len(alias) > 60:
            alias = f"j{len(self._joins)}_{link}"[:60]
        if alias not in self._joins:
            condition = f"{column(lhs_alias, lhs_column)} = {column(alias, rhs_column)}"
            self._joins[alias] = ("LEFT JOIN", table, condition)
        return alias

    def inner_join(self, table: str, alias: str, condition: str) -> None:
        self._joins[alias] = ("JOIN", table, condition)

    @property
    def from_clause(self) -> str:
        text = f"{quote(self.table)} AS {quote(self.alias)}"
        # inner joins first: the left joins of an ORDER BY may refer to them
        joins = sorted(self._joins.items(), key=lambda item: item[1][0] != "JOIN")
        for alias, (kind, table, condition) in joins:
            text += f" {kind} {quote(table)} AS {quote(alias)} ON ({condition})"
        return text

    @property
    def where_clause(self) -> str:
        return " AND ".join(f"({clause})" for clause in self.where) if self.where else "TRUE"

    def select(self, *expressions: str, group_by: str | None = None) -> tuple[str, list]:
        exprs = ", ".join(expressions) or column(self.alias, "id")
        text = f"SELECT {exprs} FROM {self.from_clause} WHERE {self.where_clause}"
        params = list(self.where_params)
        if group_by:
            text += f" GROUP BY {group_by}"
        if self.order:
            text += f" ORDER BY {self.order}"
        return self._bounds(text, params)

    def _bounds(self, text: str, params: list) -> tuple[str, list]:
        if self.limit is not None:
            text += " LIMIT %s"
            params.append(int(self.limit))
        if self.offset:
            if self.limit is None:
                # SQLite accepts OFFSET only after a LIMIT; -1 means none there
                text += " LIMIT -1" if self.dialect == "sqlite" else " LIMIT ALL"
            text += " OFFSET %s"
            params.append(int(self.offset))
        return text, params

    def subselect(self, expression: str | None = None) -> tuple[str, list]:
        """The query as a sub-select of one column; ordered only when it is bounded."""
        exprs = expression or column(self.alias, "id")
        text = f"SELECT {exprs} FROM {self.from_clause} WHERE {self.where_clause}"
        params = list(self.where_params)
        if self.limit is None and not self.offset:
            return text, params
        if self.order:
            text += f" ORDER BY {self.order}"
        return self._bounds(text, params)
