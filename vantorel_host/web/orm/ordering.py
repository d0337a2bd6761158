"""``_order`` and ``order=`` texts turned into ORDER BY terms."""

from __future__ import annotations

import re
from typing import TYPE_CHECKING

from .sql import Query, column

if TYPE_CHECKING:
    from .models import BaseModel

_ORDER_TERM = re.compile(
    r'^\s*"?(?P<name>[A-Za-z_][A-Za-z0-9_]*)"?(?P<dir>\s+(?:asc|desc))?'
    r"(?P<nulls>\s+nulls\s+(?:first|last))?\s*$",
    re.IGNORECASE,
)
# a many2one orders by its comodel's order, to this depth
_MAX_DEPTH = 3


def parse_order(order_text: str) -> list[tuple[str, bool, bool | None]]:
    """``'name desc, id'`` -> ``[(name, ascending, nulls_last or None)]``."""
    terms = []
    for item in (order_text or "").split(","):
        match = _ORDER_TERM.match(item)
        if not match:
            raise ValueError(f"Invalid order {order_text!r}")
        ascending = (match.group("dir") or " asc").strip().lower() == "asc"
        nulls = match.group("nulls")
        nulls_last = None if nulls is None else nulls.split()[-1].lower() == "last"
        terms.append((match.group("name"), ascending, nulls_last))
    return terms


def order_terms(model: BaseModel, order_text: str, query: Query, alias: str,
                depth: int = 0) -> list[tuple[str, bool, bool]]:
    """(SQL expression, ascending, nulls last) for each term, many2ones expanded."""
    terms: list[tuple[str, bool, bool]] = []
    for name, ascending, nulls_last in parse_order(order_text):
        field = model._fields.get(name)
        if field is None:
            raise ValueError(
                f"Invalid field {name!r} on model {model._name!r} in order {order_text!r}"
            )
        if field.type == "many2one" and depth < _MAX_DEPTH:
            comodel = model.env[field.comodel_name]
            coalias = query.left_join(alias, name, comodel._table, "id", name)
            for expr, sub_ascending, sub_nulls_last in order_terms(
                    comodel, comodel._order, query, coalias, depth + 1):
                if not ascending:
                    sub_ascending, sub_nulls_last = not sub_ascending, not sub_nulls_last
                terms.append((expr, sub_ascending, sub_nulls_last))
            continue
        if not (field.is_column or name == "id"):
            raise ValueError(f"Cannot order {model._name} by {name}: not a stored column")
        if nulls_last is None:
            # PostgreSQL's default, made explicit so that SQLite sorts the same way
            nulls_last = ascending
        expr = column(alias, name)
        if field.type == "boolean":
            expr = f"COALESCE({expr}, FALSE)"  # unset sorts as false, as Odoo orders it
        terms.append((expr, ascending, nulls_last))
    return terms


def format_terms(terms: list[tuple[str, bool, bool]]) -> str:
    return ", ".join(
        f"{expr} {'ASC' if ascending else 'DESC'} NULLS {'LAST' if nulls_last else 'FIRST'}"
        for expr, ascending, nulls_last in terms
    )


def order_by(
    model: BaseModel, order_text: str | None, query: Query, alias: str | None = None
) -> str:
    """ORDER BY text for a search: the order text (default ``_order``), then id to break ties."""
    alias = alias or query.alias
    terms = order_terms(model, order_text or model._order, query, alias)
    id_column = column(alias, "id")
    if not any(expr == id_column for expr, _a, _n in terms):
        terms.append((id_column, True, True))
    return format_terms(terms)
