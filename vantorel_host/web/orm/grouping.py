"""``read_group``: records counted and summed per value of a field, as Odoo 16 does it."""

from __future__ import annotations

import decimal
import re
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from .domains import AND_
from .ordering import format_terms, order_terms, parse_order
from .sql import column, quote

if TYPE_CHECKING:
    from .models import BaseModel

_AGGREGATES = {
    "sum": "SUM({})", "avg": "AVG({})", "min": "MIN({})", "max": "MAX({})",
    "count": "COUNT({})", "count_distinct": "COUNT(DISTINCT {})",
}
_FIELD_TERM = re.compile(r"^(?P<name>\w+)(?::(?P<func>\w+)(?:\((?P<source>\w+)\))?)?$")


def read_group(model: BaseModel, domain: Sequence[Any] | None, fields: Sequence[str],
               groupby: str | Sequence[str] | None, offset: int = 0, limit: int | None = None,
               orderby: str | bool = False, lazy: bool = True) -> list[dict]:
    domain = list(domain or [])
    groupby = [groupby] if isinstance(groupby, str) else list(groupby or [])
    grouped = groupby[:1] if lazy else groupby
    groupby_fields = [_groupby_field(model, name) for name in grouped]
    aggregates = _aggregates(model, fields or [], set(grouped))

    query = model._where_calc(domain)
    alias = query.alias
    count_key = f"{grouped[0]}_count" if lazy and grouped else "__count"
    selects = [f"COUNT({column(alias, 'id')}) AS {quote(count_key)}"]
    for key, func, field in aggregates:
        selects.append(f"{_AGGREGATES[func].format(column(alias, field.name))} AS {quote(key)}")
    for field in groupby_fields:
        selects.append(f"{column(alias, field.name)} AS {quote(field.name)}")

    terms = _order(model, query, orderby, groupby_fields, aggregates, count_key)
    group_exprs = [column(alias, field.name) for field in groupby_fields]
    # the comodel columns that order many2one groups must be grouped on as well
    for expr, _ascending, _nulls in terms:
        if "." in expr and expr not in group_exprs:
            group_exprs.append(expr)
    query.order = format_terms(terms) if terms else None
    query.limit = limit
    query.offset = offset or 0
    sql, params = query.select(*selects, group_by=", ".join(group_exprs) or None)
    cr = model.env.cr
    cr.execute(sql, params)
    rows = cr.dictfetchall()
    dialect = cr.dialect

    names = _many2one_names(model, groupby_fields, rows)
    result = []
    for row in rows:
        group: dict[str, Any] = {count_key: row[count_key]}
        for key, func, field in aggregates:
            group[key] = _aggregate_value(row[key], func, field, dialect)
        sections = []
        for field in groupby_fields:
            raw = row[field.name]
            if field.type == "many2one":
                value = (raw, names[field.name].get(raw, "")) if raw else False
                sections.append([(field.name, "=", raw or False)])
            else:
                value = False if raw is None else field.from_column(raw, dialect)
                sections.append([(field.name, "=", value)])
            group[field.name] = value
        sections.append(domain)
        group["__domain"] = AND_(sections)
        if lazy and len(groupby) > 1:
            group["__context"] = {"group_by": groupby[1:]}
        result.append(group)
    return result


def _groupby_field(model: BaseModel, term: str) -> Any:
    name = term.split(":")[0]
    field = model._fields.get(name)
    if field is None:
        raise ValueError(f"Invalid field {name!r} on model {model._name!r}")
    if ":" in term or field.type in ("date", "datetime"):
        raise ValueError(f"Grouping by date intervals is not supported ({term!r})")
    if not field.is_column:
        raise ValueError(f"Cannot group {model._name} by {name}: not a stored column")
    return field


def _aggregates(model: BaseModel, field_terms: Sequence[str], grouped: set[str]) -> Any:
    result = []
    for term in field_terms:
        match = _FIELD_TERM.match(term.strip())
        if not match:
            raise ValueError(f"Invalid field {term!r}")
        key, func, source = match.group("name"), match.group("func"), match.group("source")
        name = source or key
        if name in ("__count", "id") or name in grouped and not func:
            continue
        field = model._fields.get(name)
        if field is None:
            raise ValueError(f"Invalid field {name!r} on model {model._name!r}")
        if not field.is_column:
            continue
        func = (func or field.group_operator or "").lower()
        if not func:
            continue
        if func not in _AGGREGATES:
            raise ValueError(f"Invalid aggregate function {func!r} in {term!r}")
        result.append((key, func, field))
    return result


def _order(
    model: BaseModel,
    query: Any,
    orderby: Any,
    groupby_fields: Any,
    aggregates: Any,
    count_key: str,
) -> Any:
    alias = query.alias
    if not groupby_fields:
        return []
    if not orderby:
        terms = []
        for field in groupby_fields:
            if field.type == "many2one":
                # the group of records without a value comes last
                terms.append((f"({column(alias, field.name)} IS NULL)", True, True))
            terms.extend(order_terms(model, field.name, query, alias))
        return terms
    terms = []
    aggregate_keys = {key for key, _func, _field in aggregates}
    for name, ascending, nulls_last in parse_order(orderby):
        nulls = ascending if nulls_last is None else nulls_last
        if name in ("__count", count_key):
            terms.append((quote(count_key), ascending, nulls))
        elif name in aggregate_keys:
            terms.append((quote(name), ascending, nulls))
        elif name in {field.name for field in groupby_fields}:
            term = f"{name} {'asc' if ascending else 'desc'}"
            terms.extend(order_terms(model, term, query, alias))
        else:
            raise ValueError(f"Cannot order groups by {name!r}: group by it or aggregate it")
    return terms


def _many2one_names(
    model: BaseModel, groupby_fields: Any, rows: Any
) -> dict[str, dict[int, str | bool]]:
    names: dict[str, dict[int, str | bool]] = {}
    for field in groupby_fields:
        if field.type != "many2one":
            continue
        ids = [row[field.name] for row in rows if row[field.name]]
        comodel = model.env[field.comodel_name]
        names[field.name] = dict(comodel.browse(ids).name_get()) if ids else {}
    return names


def _aggregate_value(value: Any, func: str, field: Any, dialect: str) -> Any:
    if value is None:
        return False
    if isinstance(value, decimal.Decimal):
        value = float(value)
    if func in ("count", "count_distinct"):
        return int(value)
    if field.type == "float" or func == "avg":
        return float(value)
    if field.type == "integer":
        return int(value)
    if field.type == "boolean":
        return bool(value)
    return field.from_column(value, dialect)
