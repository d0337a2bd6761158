"""Odoo domains: normalisation and translation to a SQL condition.

Every value is a bound parameter; every field name is checked against its model.
"""

from __future__ import annotations

import datetime
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from .exceptions import InvalidText
from .sql import Query, column, in_list, quote

if TYPE_CHECKING:
    from .models import BaseModel

NOT, OR, AND = "!", "|", "&"
TRUE_LEAF = (1, "=", 1)
FALSE_LEAF = (0, "=", 1)

TERM_OPERATORS = ("=", "!=", "<=", "<", ">", ">=", "=?", "=like", "=ilike", "like", "not like",
                  "ilike", "not ilike", "in", "not in")
NEGATIVE_OPERATORS = ("!=", "not like", "not ilike", "not in")
NEGATION = {
    "<": ">=", ">": "<=", "<=": ">", ">=": "<", "=": "!=", "!=": "=",
    "in": "not in", "not in": "in", "like": "not like", "not like": "like",
    "ilike": "not ilike", "not ilike": "ilike",
}
_LIKE_OPERATORS = {"like": "LIKE", "not like": "NOT LIKE", "ilike": "ILIKE",
                   "not ilike": "NOT ILIKE", "=like": "LIKE", "=ilike": "ILIKE"}


class SubQuery:
    """Ids selected by a query, used as the value of an ``in`` leaf."""

    def __init__(self, sql: str, params: Sequence[Any]) -> None:
        self.sql = sql
        self.params = list(params)


def is_leaf(token: Any) -> bool:
    return isinstance(token, (list, tuple)) and len(token) == 3


def normalize_domain(domain: Sequence[Any] | None) -> list[Any]:
    """Explicit prefix form: implicit '&' made explicit, leaves as tuples."""
    if domain is None:
        domain = []
    if not isinstance(domain, (list, tuple)):
        raise ValueError(f"A domain is a list of terms, not {domain!r}")
    if not domain:
        return [TRUE_LEAF]
    result: list[Any] = []
    expected = 1
    arity = {NOT: 1, AND: 2, OR: 2}
    for token in domain:
        if expected == 0:  # more terms than operators: an implicit '&'
            result.insert(0, AND)
            expected = 1
        if is_leaf(token):
            expected -= 1
            result.append(tuple(token))
        elif token in arity:
            expected += arity[token] - 1
            result.append(token)
        else:
            raise ValueError(f"Invalid domain term {token!r}")
    if expected != 0:
        raise ValueError(f"Invalid domain: {list(domain)!r}")
    return result


def AND_(domains: Sequence[Sequence[Any]]) -> list[Any]:  # noqa: N802
    return _combine(AND, [TRUE_LEAF], [FALSE_LEAF], domains)


def OR_(domains: Sequence[Sequence[Any]]) -> list[Any]:  # noqa: N802
    return _combine(OR, [FALSE_LEAF], [TRUE_LEAF], domains)


def _combine(operator: str, unit: list, zero: list, domains: Sequence[Sequence[Any]]) -> list:
    result: list[Any] = []
    count = 0
    if list(domains) == [unit]:
        return unit
    for domain in domains:
        if list(domain) == unit:
            continue
        if list(domain) == zero:
            return zero
        if domain:
            result += normalize_domain(domain)
            count += 1
    return [operator] * (count - 1) + result or unit


def distribute_not(domain: list[Any]) -> list[Any]:
    """Push '!' into the leaves, so that a negated 'in' keeps its NULL semantics."""
    result: list[Any] = []
    stack = [False]
    for token in domain:
        negate = stack.pop()
        if is_leaf(token):
            if not negate:
                result.append(token)
            elif token in (TRUE_LEAF, FALSE_LEAF):
                result.append(FALSE_LEAF if token == TRUE_LEAF else TRUE_LEAF)
            else:
                left, operator, right = token
                operator = _normal_operator(operator)
                if operator in NEGATION:
                    result.append((left, NEGATION[operator], right))
                else:
                    result.extend([NOT, token])
        elif token == NOT:
            stack.append(not negate)
        else:
            result.append({AND: OR, OR: AND}[token] if negate else token)
            stack.append(negate)
            stack.append(negate)
    return result


def _normal_operator(operator: Any) -> str:
    if not isinstance(operator, str):
        raise ValueError(f"Invalid operator {operator!r}")
    operator = operator.lower()
    return "!=" if operator == "<>" else operator


class DomainCompiler:
    """Translates a domain on one model into a WHERE condition of a query."""

    def __init__(self, model: BaseModel) -> None:
        self.model = model
        self.dialect = model.env.cr.dialect

    def add_to(self, query: Query, domain: Sequence[Any] | None) -> None:
        sql, params = self.compile(self.model, query.alias, domain)
        if sql != "TRUE":
            query.add_where(sql, params)

    def compile(self, model: BaseModel, alias: str, domain: Sequence[Any] | None
                ) -> tuple[str, list]:
        tokens = distribute_not(normalize_domain(domain))
        stack: list[tuple[str, list]] = []
        # prefix notation read backwards: an operator finds its operands on the stack
        for token in reversed(tokens):
            if token == NOT:
                sql, params = stack.pop()
                stack.append((f"(NOT ({sql}))", params))
            elif token in (AND, OR):
                lhs, lhs_params = stack.pop()
                rhs, rhs_params = stack.pop()
                joiner = "AND" if token == AND else "OR"
                stack.append((f"({lhs} {joiner} {rhs})", lhs_params + rhs_params))
            else:
                stack.append(self.leaf(model, alias, token))
        (result,) = stack
        return result

    # -- leaves ----------------------------------------------------------
    def leaf(self, model: BaseModel, alias: str, leaf: tuple) -> tuple[str, list]:
        if leaf == TRUE_LEAF:
            return "TRUE", []
        if leaf == FALSE_LEAF:
            return "FALSE", []
        left, operator, right = leaf
        operator = _normal_operator(operator)
        if operator not in TERM_OPERATORS:
            raise ValueError(f"Invalid operator {operator!r} in domain term {leaf!r}")
        if not isinstance(left, str) or not left:
            raise ValueError(f"Invalid domain term {leaf!r}")
        right = _plain_value(right)
        if isinstance(right, bool) and operator in ("in", "not in"):
            operator = "=" if operator == "in" else "!="
        if isinstance(right, (list, tuple)) and operator in ("=", "!="):
            operator = "in" if operator == "=" else "not in"
        path = left.split(".", 1)
        field = model._fields.get(path[0])
        if field is None:
            raise ValueError(f"Invalid field {model._name}.{path[0]} in leaf {leaf!r}")
        if len(path) > 1:
            if not (field.relational and field.store):
                raise ValueError(f"Invalid path {left!r} in leaf {leaf!r}: "
                                 f"{field} is not a stored relational field")
            comodel = model.env[field.comodel_name]
            ids = self.subquery(comodel, f"{alias}__{path[0]}", [(path[1], operator, right)])
            return self.leaf(model, alias, (path[0], "in", ids))
        if not field.store:
            raise ValueError(f"Non-stored field {field} cannot be searched (leaf {leaf!r})")
        if field.type == "one2many":
            return self._one2many(model, alias, field, operator, right, leaf)
        if field.type == "many2many":
            return self._many2many(model, alias, field, operator, right, leaf)
        if field.type == "many2one" and _is_name_value(right):
            return self._many2one_by_name(model, alias, field, operator, right, leaf)
        return self._column(model, alias, field, operator, right, leaf)

    def subquery(self, model: BaseModel, alias: str, domain: Sequence[Any],
                 column_name: str = "id") -> SubQuery:
        query = Query(model._table, alias, self.dialect)
        sql, params = self.compile(model, alias, domain)
        if sql != "TRUE":
            query.add_where(sql, params)
        return SubQuery(*query.subselect(column(alias, column_name)))

    def _name_ids(self, field: Any, alias: str, operator: str, right: Any) -> SubQuery:
        comodel = self.model.env[field.comodel_name]
        if not comodel._rec_name:
            raise ValueError(f"Cannot search {field} by name: {comodel._name} has no _rec_name")
        domain = [(comodel._rec_name, operator, right)]
        return self.subquery(comodel, f"{alias}__{field.name}", domain)

    def _many2one_by_name(
        self, model: BaseModel, alias: str, field: Any, operator: str, right: Any, leaf: Any
    ) -> tuple[str, list]:
        # as Odoo: a text value of a many2one matches the comodel's record names
        if operator in ("<", ">", "<=", ">="):
            operator = "in"
        to_list = {"in": "=", "not in": "!=", "=": "in", "!=": "not in"}
        if not isinstance(right, (list, tuple)) and operator in ("in", "not in"):
            operator = to_list[operator]
        elif isinstance(right, (list, tuple)) and operator in ("=", "!="):
            operator = to_list[operator]
        ids = self._name_ids(field, alias, operator, right)
        sql = f"{column(alias, field.name)} IN ({ids.sql})"
        if operator in NEGATIVE_OPERATORS:
            sql = f"({sql} OR {column(alias, field.name)} IS NULL)"
        return sql, ids.params

    def _target_ids(
        self, field: Any, alias: str, operator: str, right: Any, leaf: Any
    ) -> tuple[bool, Any]:
        """(negative, ids or SubQuery) for the value of an x2many leaf."""
        negative = operator in NEGATIVE_OPERATORS
        if isinstance(right, SubQuery):
            return negative, right
        if isinstance(right, str):
            positive = NEGATION[operator] if negative else operator
            return negative, self._name_ids(field, alias, positive, right)
        if operator not in ("=", "!=", "in", "not in"):
            raise ValueError(f"Invalid operator {operator!r} for {field} in leaf {leaf!r}")
        values = right if isinstance(right, (list, tuple)) else [right]
        return negative, [field.id_value(v) for v in values if v is not False and v is not None]

    def _one2many(
        self, model: BaseModel, alias: str, field: Any, operator: str, right: Any, leaf: Any
    ) -> tuple[str, list]:
        comodel = model.env[field.comodel_name]
        inverse = quote(field.inverse_name)
        table = quote(comodel._table)
        if right is False or right is None:
            if operator not in ("=", "!="):
                raise ValueError(f"Invalid domain term {leaf!r}")
            in_ = "NOT IN" if operator == "=" else "IN"
            sub = f"SELECT {inverse} FROM {table} WHERE {inverse} IS NOT NULL"
            return f"{column(alias, 'id')} {in_} ({sub})", []
        negative, ids = self._target_ids(field, alias, operator, right, leaf)
        in_ = "NOT IN" if negative else "IN"
        if isinstance(ids, SubQuery):
            condition, params = f"id IN ({ids.sql})", ids.params
        else:
            condition, params = in_list("id", ids)
        sub = f"SELECT {inverse} FROM {table} WHERE {condition} AND {inverse} IS NOT NULL"
        return f"{column(alias, 'id')} {in_} ({sub})", params

    def _many2many(
        self, model: BaseModel, alias: str, field: Any, operator: str, right: Any, leaf: Any
    ) -> tuple[str, list]:
        relation = quote(field.relation)
        rel_alias = quote(f"{alias}__{field.name}")
        link = f"{rel_alias}.{quote(field.column1)} = {column(alias, 'id')}"
        if right is False or right is None:
            if operator not in ("=", "!="):
                raise ValueError(f"Invalid domain term {leaf!r}")
            exists = "NOT EXISTS" if operator == "=" else "EXISTS"
            return f"{exists} (SELECT 1 FROM {relation} AS {rel_alias} WHERE {link})", []
        negative, ids = self._target_ids(field, alias, operator, right, leaf)
        target = f"{rel_alias}.{quote(field.column2)}"
        if isinstance(ids, SubQuery):
            condition, params = f"{target} IN ({ids.sql})", ids.params
        else:
            condition, params = in_list(target, ids)
        exists = "NOT EXISTS" if negative else "EXISTS"
        return (f"{exists} (SELECT 1 FROM {relation} AS {rel_alias} "
                f"WHERE {link} AND {condition})", params)

    def _column(
        self, model: BaseModel, alias: str, field: Any, operator: str, right: Any, leaf: Any
    ) -> tuple[str, list]:
        col = column(alias, field.name)
        if operator in ("in", "not in"):
            return self._in(field, col, operator, right, leaf)
        boolean = field.type == "boolean"
        unset = (operator == "=" and right is False) or (operator == "!=" and right is True)
        if boolean and unset:
            return f"({col} IS NULL OR {col} = FALSE)", []
        if operator == "=" and (right is False or right is None):
            return f"{col} IS NULL", []
        if boolean and operator == "!=" and right is False:
            return f"({col} IS NOT NULL AND {col} != FALSE)", []
        if operator == "!=" and (right is False or right is None):
            return f"{col} IS NOT NULL", []
        if operator == "=?":
            if right is False or right is None:
                return "TRUE", []
            operator = "="
        if operator in _LIKE_OPERATORS:
            need_wildcard = operator in ("like", "not like", "ilike", "not ilike")
            text = "" if right is None or right is False else str(right)
            param = f"%{text}%" if need_wildcard else text
            sql = self._like(col, operator, param)
            if (need_wildcard and not right) or (right and operator in NEGATIVE_OPERATORS):
                sql = f"({sql} OR {col} IS NULL)"
            return sql, [param]
        if isinstance(right, SubQuery):
            raise ValueError(f"Invalid domain term {leaf!r}")
        value = _domain_value(field, operator, right, self.dialect, leaf)
        sql = f"{col} {operator} %s"
        if right and operator in NEGATIVE_OPERATORS:
            sql = f"({sql} OR {col} IS NULL)"
        return sql, [value]

    def _like(self, col: str, operator: str, param: str) -> str:
        text_col = f"CAST({col} AS TEXT)"
        if self.dialect == "sqlite":
            # SQLite's LIKE ignores ASCII case only and knows no ILIKE: same rules as PostgreSQL
            function = "vt_ilike" if "ilike" in operator else "vt_like"
            sql = f"{function}({text_col}, %s)"
            return f"NOT {sql}" if operator.startswith("not") else sql
        return f"{text_col} {_LIKE_OPERATORS[operator]} %s"

    def _in(
        self, field: Any, col: str, operator: str, right: Any, leaf: Any
    ) -> tuple[str, list]:
        negate = operator == "not in"
        if isinstance(right, SubQuery):
            return f"{col} {'NOT IN' if negate else 'IN'} ({right.sql})", right.params
        if not isinstance(right, (list, tuple, set, frozenset)):
            raise ValueError(f"Invalid domain term {leaf!r}: 'in' needs a list")
        right = list(right)
        if field.type == "boolean":
            values = [value for value in (True, False) if value in right]
            check_null = False in right
        else:
            values = [value for value in right if value is not False and value is not None]
            check_null = len(values) < len(right)
        params = [_domain_value(field, "=", value, self.dialect, leaf) for value in values]
        sql, params = in_list(col, params, negate)
        if (not negate and check_null) or (negate and not check_null):
            sql = f"({sql} OR {col} IS NULL)"
        elif negate and check_null:
            sql = f"({sql} AND {col} IS NOT NULL)"
        return sql, params


def _plain_value(value: Any) -> Any:
    """Records stand for their ids."""
    ids = records_ids(value)
    if ids is not None:
        return ids[0] if len(ids) == 1 else list(ids)
    if isinstance(value, (set, frozenset)):
        return list(value)
    if isinstance(value, list):
        return [_plain_value(item) if records_ids(item) is not None else item for item in value]
    return value


def records_ids(value: Any) -> tuple[int, ...] | None:
    """The ids of a recordset, None for any other value.

    Recordsets are known by their ids tuple: models sit above this module.
    """
    ids = getattr(value, "_ids", None)
    return ids if isinstance(ids, tuple) and not isinstance(value, type) else None


# -- statements kept by the shape of their domain --------------------------
_SHAPE_OPERATORS = frozenset({"=", "!=", "<", ">", "<=", ">=", "in", "not in"})
_INT_ONLY = frozenset({int})


def domain_shape(model: BaseModel, domain: Sequence[Any] | None
                 ) -> tuple[tuple, list[tuple[Any, str, Any]]] | None:
    """What the SQL text of a domain depends on, and its leaves as (field, operator, value).

    Only domains of plain comparisons of stored columns with ordinary values have a shape:
    their condition is the same text for every value of the same kind, and its parameters
    are the leaves' values in order.  None for any other domain.
    """
    if not domain:
        return (), []
    if not isinstance(domain, (list, tuple)):
        return None
    fields = model._shape_fields
    if fields is None:
        fields = shape_fields(model._fields)
    shape: list[Any] = []
    leaves: list[tuple[Any, str, Any]] = []
    for token in domain:
        if isinstance(token, str):
            if token not in (AND, OR):
                return None
            shape.append(token)
            continue
        if not isinstance(token, (list, tuple)) or len(token) != 3:
            return None
        left, operator, right = token
        field = fields.get(left) if isinstance(left, str) else None
        if field is None:
            return None
        if not isinstance(operator, str):
            return None
        operator = operator.lower()
        if operator not in _SHAPE_OPERATORS:
            return None
        # text, numbers and lists of ids are their own plain values
        ids_only = type(right) is list and _INT_ONLY.issuperset(map(type, right))
        if not ids_only and type(right) is not str and type(right) is not int:
            right = _plain_value(right)
        if isinstance(right, (list, tuple)):
            if operator in ("=", "!="):
                operator = "in" if operator == "=" else "not in"
            elif operator not in ("in", "not in"):
                return None
            if not ids_only \
                    and any(v is None or isinstance(v, (bool, str, list, tuple)) for v in right) \
                    and not (field.type != "many2one" and all(isinstance(v, str) for v in right)):
                return None
            shape.append((left, operator, len(right)))
        else:
            if operator in ("in", "not in") or right is None or isinstance(right, bool):
                return None
            if isinstance(right, str) and field.type == "many2one":
                return None  # a search by name
            if not isinstance(right, (int, float, str, datetime.date)):
                return None
            shape.append((left, operator, bool(right)))
        leaves.append((field, operator, right))
    return tuple(shape), leaves


def shape_fields(fields: dict[str, Any]) -> dict[str, Any]:
    """The fields a domain with a shape may compare: stored columns, booleans aside."""
    return {name: field for name, field in fields.items()
            if field.is_column and field.type != "boolean"}


def shape_params(leaves: list[tuple[Any, str, Any]], dialect: str) -> list[Any]:
    """The parameters of a domain with a shape, as its compiled condition takes them."""
    params: list[Any] = []
    for field, operator, right in leaves:
        leaf = (field.name, operator, right)
        if operator in ("in", "not in"):
            if field.type == "many2one" and _INT_ONLY.issuperset(map(type, right)):
                # ids are their own values (Many2one.domain_value), 0 standing for none
                params.extend([value or None for value in right])
                continue
            params.extend(_domain_value(field, "=", value, dialect, leaf) for value in right)
        else:
            params.append(_domain_value(field, operator, right, dialect, leaf))
    return params


def _is_name_value(value: Any) -> bool:
    if isinstance(value, str):
        return True
    return isinstance(value, (list, tuple)) and bool(value) \
        and all(isinstance(item, str) for item in value)


def _domain_value(field: Any, operator: str, value: Any, dialect: str, leaf: Any) -> Any:
    if field.type == "datetime" and value:
        if isinstance(value, str) and len(value) == 10:
            value += " 23:59:59" if operator in (">", "<=") else " 00:00:00"
        elif isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
            bound = datetime.time.max if operator in (">", "<=") else datetime.time.min
            value = datetime.datetime.combine(value, bound)
    try:
        return field.domain_value(value, dialect)
    except InvalidText:
        raise
    except (TypeError, ValueError) as exc:
        raise ValueError(f"Invalid value {value!r} in domain term {leaf!r}: {exc}") from None
