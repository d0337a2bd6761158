"""Models and recordsets in Odoo 16's style.

A recordset is an instance of its model's registry class holding an environment,
a tuple of ids and a prefetch set (the ids whose fields are loaded together).
Writes go straight to the database and update the cache.
"""

from __future__ import annotations

import re
from collections.abc import Callable, Iterable, Iterator, Sequence
from operator import itemgetter
from typing import TYPE_CHECKING, Any

from . import api
from . import fields as fields_module
from .domains import DomainCompiler, domain_shape, shape_params
from .exceptions import IntegrityError, MissingError
from .fields import Field, NullValue, iter_unique
from .grouping import read_group
from .ordering import order_by
from .recompute import call_compute, collect_targets, modified
from .sql import Query, column, in_list, quote, split_every
from .x2many import apply_commands

if TYPE_CHECKING:
    from .environment import Environment
    from .registry import Registry

PREFETCH_MAX = 1000
# search statements kept per model (by domain shape, order and bounds)
SEARCH_STATEMENTS_MAX = 512
MAGIC_FIELDS = frozenset({"id", "create_date", "write_date", "display_name"})


class BaseModel:
    """Base of every model class; its instances are recordsets."""

    if TYPE_CHECKING:
        # Set on every model class that a Registry builds.
        _name: str
        _table: str

        # Field values are attributes that the fields (descriptors of the registry's
        # classes) provide, unknown to a type checker.
        def __getattr__(self, name: str) -> Any: ...
        def __setattr__(self, name: str, value: Any) -> None: ...

    else:
        _name = None
        _table = None
    _inherit: str | list[str] | None = None
    _description: str | None = None
    _order: str = "id"
    _rec_name: str | None = None
    _sql_constraints: list[tuple[str, str, str]] = []
    _abstract = True

    # set on the classes that a Registry builds
    _registry: Registry | None = None
    _fields: dict[str, Field] = {}
    _constraint_methods: tuple[tuple[str, tuple[str, ...]], ...] = ()
    # the stored columns, id first, and the SELECT that reads them
    _columns: tuple[Field, ...] = ()
    _column_list: str = ""
    _select_columns: str = ""
    _search_statements: dict[tuple, str] = {}
    _fill_plans: dict[str, list] = {}
    # the fields a domain with a shape may compare (``domain_shape``), by name
    _shape_fields: dict[str, Field] | None = None

    id = fields_module.Id()
    display_name = fields_module.Char(string="Display Name", compute="_compute_display_name")
    create_date = fields_module.Datetime(string="Created on", readonly=True, copy=False)
    write_date = fields_module.Datetime(string="Last Updated on", readonly=True, copy=False)

    def __init__(self, env: Environment, ids: tuple[int, ...], prefetch_ids: Iterable[int]) -> None:
        self.env = env
        self._ids = ids
        self._prefetch_ids = prefetch_ids

    @classmethod
    def _browse_new(cls, env: Environment) -> BaseModel:
        if cls._registry is None:
            raise TypeError(f"{cls.__name__} is a definition; use env[{cls._name!r}]")
        return cls(env, (), ())

    def _browse(self, ids: tuple[int, ...], prefetch_ids: Iterable[int] | None = None) -> BaseModel:
        return type(self)(self.env, ids, ids if prefetch_ids is None else prefetch_ids)

    # -- recordset basics ------------------------------------------------
    @property
    def ids(self) -> list[int]:
        return list(self._ids)

    def browse(self, ids: Any = None) -> BaseModel:
        """Records of this model with the given id or ids (not checked for existence)."""
        if ids is None or ids is False:
            ids = ()
        elif isinstance(ids, (int, str)) and not isinstance(ids, bool):
            ids = (_record_id(ids),)
        else:
            ids = tuple(_record_id(id_) for id_ in ids)
        return self._browse(ids)

    def __iter__(self) -> Iterator[BaseModel]:
        cls, env, prefetch = type(self), self.env, self._prefetch_ids
        for id_ in self._ids:
            yield cls(env, (id_,), prefetch)

    def __reversed__(self) -> Iterator[BaseModel]:
        cls, env, prefetch = type(self), self.env, self._prefetch_ids
        for id_ in reversed(self._ids):
            yield cls(env, (id_,), prefetch)

    def __len__(self) -> int:
        return len(self._ids)

    def __bool__(self) -> bool:
        return bool(self._ids)

    def __repr__(self) -> str:
        return f"{self._name}{self._ids!r}"

    def __hash__(self) -> int:
        return hash((self._name, frozenset(self._ids)))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, BaseModel):
            return False
        return self._name == other._name and set(self._ids) == set(other._ids)

    def __lt__(self, other: BaseModel) -> bool:
        self._check_same_model(other, "<")
        return set(self._ids) < set(other._ids)

    def __le__(self, other: BaseModel) -> bool:
        self._check_same_model(other, "<=")
        return set(self._ids) <= set(other._ids)

    def __gt__(self, other: BaseModel) -> bool:
        self._check_same_model(other, ">")
        return set(self._ids) > set(other._ids)

    def __ge__(self, other: BaseModel) -> bool:
        self._check_same_model(other, ">=")
        return set(self._ids) >= set(other._ids)

    def __contains__(self, item: object) -> bool:
        if isinstance(item, BaseModel) and item._name == self._name:
            return len(item._ids) == 1 and item._ids[0] in self._ids
        if isinstance(item, str):
            return item in self._fields
        if isinstance(item, BaseModel):
            raise TypeError(f"cannot compare different models: '{self._name}()' "
                            f"and '{item._name}()'")
        raise TypeError(f"unsupported operand types in: {item!r} in {self!r}")

    def __add__(self, other: BaseModel) -> BaseModel:
        return self.concat(other)

    def __sub__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, "-")
        other_ids = set(other._ids)
        return self._browse(tuple(id_ for id_ in self._ids if id_ not in other_ids))

    def __and__(self, other: BaseModel) -> BaseModel:
        self._check_same_model(other, "&")
        other_ids = set(other._ids)
        return self._browse(tuple(iter_unique(id_ for id_ in self._ids if id_ in other_ids)))

    def __or__(self, other: BaseModel) -> BaseModel:
        return self.union(other)

    def concat(self, *others: BaseModel) -> BaseModel:
        ids = list(self._ids)
        for other in others:
            self._check_same_model(other, "+")
            ids.extend(other._ids)
        return self._browse(tuple(ids))

    def union(self, *others: BaseModel) -> BaseModel:
        ids = list(self._ids)
        for other in others:
            self._check_same_model(other, "|")
            ids.extend(other._ids)
        return self._browse(tuple(iter_unique(ids)))

    def _check_same_model(self, other: object, operator: str) -> None:
        if not isinstance(other, BaseModel) or other._name != self._name:
            raise TypeError(f"unsupported operand types in: {self!r} {operator} {other!r}")

    def __getitem__(self, key: int | slice | str) -> Any:
        if isinstance(key, str):
            return self._fields[key].__get__(self, type(self))
        if isinstance(key, slice):
            return self._browse(self._ids[key], self._prefetch_ids)
        return self._browse((self._ids[key],), self._prefetch_ids)

    def __setitem__(self, key: str, value: Any) -> None:
        self._fields[key].__set__(self, value)

    def ensure_one(self) -> BaseModel:
        if len(self._ids) != 1:
            raise ValueError(f"Expected singleton: {self!r}")
        return self

    def sudo(self, flag: bool = True) -> BaseModel:
        """The same records: there are no access rights to bypass here."""
        return self

    def with_context(self, *args: Any, **kwargs: Any) -> BaseModel:
        return self

    def with_env(self, env: Environment) -> BaseModel:
        return type(self)(env, self._ids, self._prefetch_ids)

    def exists(self) -> BaseModel:
        """The records that still exist, in the same order."""
        if not self._ids:
            return self
        known = self.env._existing[self._name]
        unknown = [id_ for id_ in iter_unique(self._ids) if id_ not in known]
        if unknown:
            cr = self.env.cr
            for chunk in split_every(PREFETCH_MAX, unknown):
                condition, params = in_list('"id"', chunk)
                cr.execute(f"SELECT id FROM {quote(self._table)} WHERE {condition}", params)
                known.update(row[0] for row in cr.fetchall())
            self.env._missing[self._name].update(id_ for id_ in unknown if id_ not in known)
        return self._browse(tuple(id_ for id_ in self._ids if id_ in known), self._prefetch_ids)

    # -- reading fields --------------------------------------------------
    def _field_value(self, field: Field) -> Any:
        """The cache value of ``field`` for this single record, loading it as needed."""
        env = self.env
        id_ = self._ids[0]
        if field.compute and field.store and env._todo and env.is_pending(field, id_):
            env.run_recompute()
        values = env.cache.field_values(field)
        if id_ in values:
            return values[id_]
        if field.lazy and env.cache.convert_raw(field) and id_ in values:
            return values[id_]
        self._fetch_field(field)
        values = env.cache.field_values(field)
        if field.lazy:
            env.cache.convert_raw(field)
        if id_ in values:
            return values[id_]
        raise MissingError(f"Record does not exist or has been deleted.\n(Record: {self!r})")

    def _fetch_field(self, field: Field) -> None:
        if field.compute and not field.store:
            self._compute_nonstored(field)
        elif field.x2many:
            self._read_x2many(field, self._prefetch_batch(field))
        elif field.is_column:
            self._read_columns(self._prefetch_batch(field))
        else:
            self.env.cache.set(field, self._ids[0], field.null())

    def _prefetch_batch(self, field: Field, known_only: bool = False) -> list[int]:
        """This record's id and up to PREFETCH_MAX - 1 other ids lacking ``field``: those of
        its prefetch set, then the others of its model that the transaction has seen."""
        env = self.env
        values = env.cache.field_values(field)
        missing = env._missing.get(self._name, ())
        existing = env._existing.get(self._name, ()) if known_only else None
        first = self._ids[0]
        batch = [first]
        seen = {first}
        sources = [self._prefetch_ids]
        if not known_only:
            sources.append(env._seen.get(self._name, ()))
        for source in sources:
            for id_ in source:
                if len(batch) >= PREFETCH_MAX:
                    return batch
                if id_ in seen or id_ in values or id_ in missing:
                    continue
                if existing is not None and id_ not in existing:
                    continue
                seen.add(id_)
                batch.append(id_)
        return batch

    def _read_columns(self, ids: Sequence[int]) -> None:
        """Load every stored column of these records in one query."""
        env = self.env
        cr = env.cr
        condition, params = in_list(column(self._table, "id"), list(ids))
        cr.execute(f"{self._select_columns} WHERE {condition}", params)
        found = self._fill_cache(cr.fetchall())
        env._missing[self._name].update(id_ for id_ in ids if id_ not in found)

    def _fill_cache(self, rows: list[tuple]) -> set[int]:
        """Cache the columns of these rows (id first, then ``_columns``) where no value is
        cached yet; returns their ids."""
        env = self.env
        if not rows:
            return set()
        if len(rows) == 1:
            return self._fill_cache_row(rows[0])
        cache = env.cache
        data = env._cache_data
        ids = [row[0] for row in rows]
        found = set(ids)
        seen = env._seen
        for (field, convert, lazy, comodel), raw_values in zip(
                self._fill_plan(env.cr.dialect), zip(*rows, strict=True), strict=True):
            if lazy:
                cache.add_raw(field, ids, raw_values, convert)
                continue
            values = data[field]
            fetched = _column_values(ids, raw_values, convert)
            # values cached already (a write of this transaction, say) stay as they are; the
            # keys' view walks the smaller side, where a set would walk every cached id
            if not values.keys().isdisjoint(found):
                for id_ in values.keys() & found:
                    del fetched[id_]
            values.update(fetched)
            if comodel is not None:
                # new ids go last, in the order met; known ones keep their place
                seen[comodel].update(dict.fromkeys(filter(None, raw_values)))
        env._existing[self._name].update(found)
        return found

    def _fill_cache_row(self, row: tuple) -> set[int]:
        """``_fill_cache`` of a single row (a search by token, a record read alone): the
        same values, a column at a time without transposing."""
        env = self.env
        cache = env.cache
        data = env._cache_data
        seen = env._seen
        id_ = row[0]
        ids = [id_]
        for (field, convert, lazy, comodel), raw in zip(
                self._fill_plan(env.cr.dialect), row, strict=True):
            if lazy:
                cache.add_raw(field, ids, (raw,), convert)
                continue
            values = data[field]
            if id_ not in values:
                values[id_] = raw if convert is None else convert(raw)
            if comodel is not None and raw:
                seen[comodel].setdefault(raw)
        env._existing[self._name].add(id_)
        return {id_}

    @classmethod
    def _fill_plan(cls, dialect: str) -> list[tuple[Field, Any, bool, str | None]]:
        """(field, converter, converted when read, comodel of a many2one) of each column."""
        plan = cls._fill_plans.get(dialect)
        if plan is None:
            plan = cls._fill_plans[dialect] = [
                (field, field.converter(dialect), field.lazy,
                 field.comodel_name if field.type == "many2one" else None)
                for field in cls._columns
            ]
        return plan

    def _read_x2many(self, field: Field, ids: Sequence[int]) -> None:
        """Load an x2many field for these records in one query, in the comodel's order."""
        env = self.env
        cr = env.cr
        comodel = env[field.comodel_name]
        alias = comodel._table
        query = Query(comodel._table, alias, cr.dialect)
        if field.type == "one2many":
            link = column(alias, field.inverse_name)
        else:
            rel = f"{alias}__rel"
            query.inner_join(field.relation, rel,
                             f"{column(rel, field.column2)} = {column(alias, 'id')}")
            link = column(rel, field.column1)
        condition, params = in_list(link, list(ids))
        query.add_where(condition, params)
        query.order = order_by(comodel, None, query)
        sql, params = query.select(link, column(alias, "id"))
        cr.execute(sql, params)
        targets: dict[int, list[int]] = {id_: [] for id_ in ids}
        inverse_values = (env.cache.field_values(comodel._fields[field.inverse_name])
                          if field.type == "one2many" else None)
        reached = env._seen[comodel._name]
        for owner_id, target_id in cr.fetchall():
            targets[owner_id].append(target_id)
            reached[target_id] = None
            if inverse_values is not None:
                inverse_values.setdefault(target_id, owner_id)
        values = env.cache.field_values(field)
        for id_, target_ids in targets.items():
            values[id_] = tuple(target_ids)

    def _compute_nonstored(self, field: Field) -> None:
        batch = self._prefetch_batch(field, known_only=True)
        records = self._browse(tuple(batch), self._prefetch_ids)
        group = [f for f in self._fields.values() if not f.store and f.compute == field.compute]
        with self.env._computing(group, batch):
            call_compute(records, field)
        values = self.env.cache.field_values(field)
        for id_ in batch:
            if id_ not in values:
                raise ValueError(f"Compute method failed to assign "
                                 f"{self._name}({id_},).{field.name}")

    def _compute_display_name(self) -> None:
        names = dict(self.name_get())
        for record in self:
            record.display_name = names.get(record._ids[0], False)

    def name_get(self) -> list[tuple[int, str | bool]]:
        rec_name = self._rec_name
        if rec_name:
            field = self._fields[rec_name]
            return [(record._ids[0], field.to_display(record._field_value(field), record) or "")
                    for record in self]
        return [(id_, f"{self._name},{id_}") for id_ in self._ids]

    def name_search(self, name: str = "", args: list | None = None, operator: str = "ilike",
                    limit: int | None = 100) -> list[tuple[int, str]]:
        domain = list(args or [])
        if name and self._rec_name:
            domain = [(self._rec_name, operator, name), *domain]
        return self.search(domain, limit=limit).name_get()

    def read(self, fields: Sequence[str] | None = None, load: str = "_classic_read") -> list[dict]:
        names = list(fields) if fields else list(self._fields)
        for name in names:
            if name not in self._fields:
                raise ValueError(f"Invalid field {name!r} on model {self._name!r}")
        result = []
        for record in self.exists():
            row: dict[str, Any] = {"id": record._ids[0]}
            for name in names:
                if name == "id":
                    continue
                field = self._fields[name]
                value = record._field_value(field)
                if load != "_classic_read" and field.type == "many2one":
                    row[name] = value or False
                else:
                    row[name] = field.to_read(value, record)
            result.append(row)
        return result

    def mapped(self, func: str | Callable | None) -> Any:
        """Relational paths give a recordset (de-duplicated); a final scalar field a list."""
        if not func:
            return self
        if not isinstance(func, str):
            if self:
                values = [func(record) for record in self]
                if values and isinstance(values[0], BaseModel):
                    return values[0].union(*values[1:])
                return values
            values = func(self)
            return values if isinstance(values, BaseModel) else []
        records = self
        names = func.split(".")
        for name in names[:-1]:
            field = records._fields[name]
            if not field.relational:
                raise ValueError(f"Invalid path {func!r}: {field} is not relational")
            records = field.mapped(records)
        field = records._fields[names[-1]]
        if field.relational:
            return field.mapped(records)
        if field.name == "id":
            return list(records._ids)
        return [field.to_record(record._field_value(field), record) for record in records]

    def filtered(self, func: str | Callable) -> BaseModel:
        if isinstance(func, str):
            path = func

            def func(record: BaseModel) -> bool:
                return any(record.mapped(path))

        return self._browse(tuple(record._ids[0] for record in self if func(record)),
                            self._prefetch_ids)

    def sorted(self, key: str | Callable | None = None, reverse: bool = False) -> BaseModel:
        if key is None:
            ids = self._search([("id", "in", list(self._ids))]) if self._ids else []
            if reverse:
                ids.reverse()
        else:
            if isinstance(key, str):
                key = itemgetter(key)
            ids = [record._ids[0] for record in sorted(self, key=key, reverse=reverse)]
        return self._browse(tuple(ids), self._prefetch_ids)

    def invalidate_recordset(self, fnames: Iterable[str] | None = None) -> None:
        fields = [self._fields[name] for name in fnames] if fnames else self._fields.values()
        for field in fields:
            self.env.cache.invalidate_field(field, self._ids)

    def invalidate_model(self, fnames: Iterable[str] | None = None) -> None:
        fields = [self._fields[name] for name in fnames] if fnames else self._fields.values()
        for field in fields:
            self.env.cache.invalidate_field(field)

    # -- searching -------------------------------------------------------
    def _where_calc(self, domain: Sequence[Any] | None) -> Query:
        query = Query(self._table, self._table, self.env.cr.dialect)
        DomainCompiler(self).add_to(query, domain)
        return query

    def _search(self, domain: Sequence[Any] | None, offset: int = 0, limit: int | None = None,
                order: str | None = None, fetch: bool = False) -> list[int]:
        """Ids of the matching records; with ``fetch``, their columns are cached on the way."""
        env = self.env
        if env._todo:
            env.flush_all()
        cr = env.cr
        sql, params = self._search_statement(domain, offset, limit, order, fetch, cr.dialect)
        cr.execute(sql, params)
        rows = cr.fetchall()
        if fetch:
            self._fill_cache(rows)
        ids = [row[0] for row in rows]
        # new ids go last, in the order found; known ones keep their place
        env._seen[self._name].update(dict.fromkeys(ids))
        return ids

    def _search_statement(self, domain: Sequence[Any] | None, offset: int, limit: int | None,
                          order: str | None, fetch: bool, dialect: str) -> tuple[str, list]:
        """The SELECT of a search.  Its text is kept per model, domain shape, order, bounds
        and dialect; only the parameters are made anew."""
        shaped = domain_shape(self, domain)
        key = None
        if shaped is not None:
            key = (shaped[0], order, limit is not None, bool(offset), fetch, dialect)
            sql = self._search_statements.get(key)
            if sql is not None:
                params = shape_params(shaped[1], dialect)
                if limit is not None:
                    params.append(int(limit))
                if offset:
                    params.append(int(offset))
                return sql, params
        query = self._where_calc(domain)
        query.order = order_by(self, order, query)
        query.limit = limit
        query.offset = offset or 0
        if fetch:
            sql, params = query.select(self._column_list)
        else:
            sql, params = query.select(column(query.alias, "id"))
        if key is not None:
            statements = self._search_statements
            if len(statements) >= SEARCH_STATEMENTS_MAX:
                statements.clear()
            statements[key] = sql
        return sql, params

    def search(self, domain: Sequence[Any] | None = None, offset: int = 0,
               limit: int | None = None, order: str | None = None, count: bool = False) -> Any:
        """Records matching ``domain``, in ``order`` (default: the model's ``_order``)."""
        if count:
            return self.search_count(domain or [], limit=limit)
        return self._browse(tuple(self._search(domain, offset, limit, order, fetch=True)))

    def search_count(self, domain: Sequence[Any] | None = None, limit: int | None = None) -> int:
        if self.env._todo:
            self.env.flush_all()
        query = self._where_calc(domain)
        cr = self.env.cr
        if limit is None:
            sql, params = query.select("COUNT(1)")
        else:
            query.limit = limit
            inner, params = query.subselect("1")
            sql = f"SELECT COUNT(1) FROM ({inner}) AS counted"
        cr.execute(sql, params)
        row = cr.fetchone()
        assert row is not None
        return row[0]

    def search_read(self, domain: Sequence[Any] | None = None, fields: Sequence[str] | None = None,
                    offset: int = 0, limit: int | None = None, order: str | None = None
                    ) -> list[dict]:
        return self.search(domain, offset=offset, limit=limit, order=order).read(fields)

    def read_group(self, domain: Sequence[Any], fields: Sequence[str], groupby: str | Sequence[str],
                   offset: int = 0, limit: int | None = None, orderby: str | bool = False,
                   lazy: bool = True) -> list[dict]:
        if self.env._todo:
            self.env.flush_all()
        return read_group(self, domain, fields, groupby, offset=offset, limit=limit,
                          orderby=orderby, lazy=lazy)

    # -- writing ---------------------------------------------------------
    def default_get(self, fields_list: Iterable[str]) -> dict[str, Any]:
        result = {}
        for name in fields_list:
            field = self._fields.get(name)
            if field is None or field.default is fields_module._UNSET:
                continue
            default = field.default
            result[name] = default(self) if callable(default) else default
        return result

    def _values_for_create(self, vals: dict[str, Any]) -> dict[str, Any]:
        vals = {name: value for name, value in vals.items() if name not in MAGIC_FIELDS}
        for name in vals:
            if name not in self._fields:
                raise ValueError(f"Invalid field {name!r} on model {self._name!r}")
        missing = [name for name, field in self._fields.items()
                   if name not in vals and field.default is not fields_module._UNSET]
        return {**self.default_get(missing), **vals}

    @api.model_create_multi
    def create(self, vals_list: list[dict[str, Any]]) -> BaseModel:
        """New records from a dict or a list of dicts of values."""
        if not vals_list:
            return self.browse()
        env = self.env
        with env._deferred_recompute():
            records = self._create_records(vals_list)
        self._check_constraints(records, None)
        return records

    def _create_records(self, vals_list: list[dict]) -> BaseModel:
        env = self.env
        cr = env.cr
        dialect = cr.dialect
        now = cr.now()
        fields = self._fields
        columns = [field for field in fields.values() if field.is_column and field.name != "id"]
        x2many_fields = [field for field in fields.values() if field.x2many]
        cache = env.cache
        new_ids: list[int] = []
        commands: list[dict[Field, list[tuple]]] = []
        given: list[set[str]] = []
        for vals in vals_list:
            vals = self._values_for_create(dict(vals))
            stored: dict[Field, Any] = {}
            x2many: dict[Field, list[tuple]] = {}
            for name, value in vals.items():
                field = fields[name]
                if field.x2many:
                    x2many[field] = field.commands(value)
                elif field.is_column:
                    stored[field] = field.to_cache(value, self)
            stored[fields["create_date"]] = now
            stored[fields["write_date"]] = now
            names = ", ".join(quote(field.name) for field in stored)
            placeholders = ", ".join(["%s"] * len(stored))
            params = [field.to_column(value, dialect) for field, value in stored.items()]
            self._execute_checked(
                f"INSERT INTO {quote(self._table)} ({names}) VALUES ({placeholders}) RETURNING id",
                params)
            row = cr.fetchone()
            assert row is not None
            id_ = row[0]
            for field in columns:
                cache.set(field, id_, stored.get(field, field.null()))
            cache.set(fields["id"], id_, id_)
            for field in x2many_fields:
                cache.set(field, id_, ())
            env._existing[self._name].add(id_)
            new_ids.append(id_)
            commands.append(x2many)
            given.append(set(vals))
        records = self._browse(tuple(new_ids))
        self._after_change({name for names in given for name in names} | {"id"})
        # stored computed fields: computed for the new records unless a value was given
        for field in fields.values():
            if field.compute and field.store:
                env.add_to_compute(field, [id_ for id_, names in zip(new_ids, given, strict=True)
                                           if field.name not in names])
        env._protect_given(self, given, new_ids)
        for record, x2many in zip(records, commands, strict=True):
            for field, field_commands in x2many.items():
                apply_commands(record, field, field_commands)
        modified(env, self._name, list(fields), new_ids)
        return records

    def write(self, vals: dict[str, Any]) -> bool:
        """Write the same values on every record; an empty recordset writes nothing."""
        if not self._ids:
            return True
        env = self.env
        cr = env.cr
        fields = self._fields
        vals = {name: value for name, value in vals.items() if name not in MAGIC_FIELDS}
        stored: dict[Field, Any] = {}
        x2many: dict[Field, list[tuple]] = {}
        for name, value in vals.items():
            field = fields.get(name)
            if field is None:
                raise ValueError(f"Invalid field {name!r} on model {self._name!r}")
            if field.x2many:
                x2many[field] = field.commands(value)
            elif field.is_column:
                stored[field] = field.to_cache(value, self)
        ids = list(iter_unique(self._ids))
        with env._deferred_recompute():
            env._protect_given(self, [set(vals)] * len(ids), ids)
            many2ones = [f.name for f in stored if f.type == "many2one"]
            before = collect_targets(env, self._name, many2ones, ids, inverse_only=True) \
                if many2ones else {}
            if stored:
                stored[fields["write_date"]] = cr.now()
                self._update_rows(ids, stored)
                self._after_change({field.name for field in stored})
            for record in self._browse(tuple(ids)):
                for field, field_commands in x2many.items():
                    apply_commands(record, field, field_commands)
            for field, target_ids in before.items():
                env.add_to_compute(field, target_ids)
            modified(env, self._name, [field.name for field in stored], ids)
        self._check_constraints(self, set(vals))
        return True

    def _update_rows(self, ids: list[int], stored: dict[Field, Any]) -> None:
        env = self.env
        cr = env.cr
        dialect = cr.dialect
        assignments = ", ".join(f"{quote(field.name)} = %s" for field in stored)
        values = [field.to_column(value, dialect) for field, value in stored.items()]
        updated = 0
        for chunk in split_every(PREFETCH_MAX, ids):
            condition, params = in_list('"id"', chunk)
            self._execute_checked(
                f"UPDATE {quote(self._table)} SET {assignments} WHERE {condition}",
                values + params)
            updated += cr.rowcount
        if updated != len(ids):
            raise MissingError("One of the records you are trying to modify has already been "
                               f"deleted (Document type: {self._description or self._name}).")
        cache = env.cache
        for field, value in stored.items():
            field_values = cache.field_values(field)
            for id_ in ids:
                field_values[id_] = value

    def _write_computed(self, field: Field, values: dict[int, Any]) -> list[int]:
        """Store recomputed values; returns the ids whose value changed."""
        env = self.env
        dialect = env.cr.dialect
        by_value: dict[Any, list[int]] = {}
        for id_, value in values.items():
            key = field.to_column(value, dialect)
            by_value.setdefault(key, []).append(id_)
        for key, ids in by_value.items():
            for chunk in split_every(PREFETCH_MAX, ids):
                condition, params = in_list('"id"', chunk)
                self._execute_checked(
                    f"UPDATE {quote(self._table)} SET {quote(field.name)} = %s WHERE {condition}",
                    [key, *params])
        return list(values)

    def unlink(self) -> bool:
        """Delete the records; the database applies each many2one's ondelete."""
        if not self._ids:
            return True
        env = self.env
        ids = list(iter_unique(self._ids))
        with env._deferred_recompute():
            targets = collect_targets(env, self._name, list(self._fields), ids)
            for chunk in split_every(PREFETCH_MAX, ids):
                condition, params = in_list('"id"', chunk)
                self._execute_checked(f"DELETE FROM {quote(self._table)} WHERE {condition}", params)
            for field in self._fields.values():
                env.cache.invalidate_field(field, ids)
                pending = env._todo.get(field)
                if pending:
                    pending.difference_update(ids)
            env._existing[self._name].difference_update(ids)
            env._missing[self._name].update(ids)
            self._after_change(set(self._fields))
            _invalidate_inbound(env, self._name, set())
            for field, target_ids in targets.items():
                env.add_to_compute(field, target_ids)
        return True

    def copy_data(self, default: dict[str, Any] | None = None) -> dict[str, Any]:
        self.ensure_one()
        default = dict(default or {})
        vals: dict[str, Any] = {}
        for name, field in self._fields.items():
            if name in default or name in MAGIC_FIELDS or not field.copy or not field.store:
                continue
            value = self[name]
            if field.type == "many2one":
                vals[name] = value.id
            elif field.type == "many2many":
                vals[name] = [(6, 0, value.ids)]
            elif field.type == "one2many":
                vals[name] = [(0, 0, line.copy_data({field.inverse_name: False}))
                              for line in value]
            else:
                vals[name] = value
        vals.update(default)
        return vals

    def copy(self, default: dict[str, Any] | None = None) -> BaseModel:
        return self.create(self.copy_data(default))

    # -- helpers ---------------------------------------------------------
    def _after_change(self, names: set[str]) -> None:
        """Drop cached values that a change of these fields made stale."""
        env = self.env
        registry = env.registry
        for name in names:
            for one2many in registry.inverse_one2many.get((self._name, name), ()):
                env.cache.invalidate_field(one2many)
        for field in registry.nonstored_computed:
            env.cache.invalidate_field(field)

    def _check_constraints(self, records: BaseModel, names: set[str] | None) -> None:
        for method_name, watched in self._constraint_methods:
            if names is None or names.intersection(watched):
                getattr(records, method_name)()

    def _execute_checked(self, sql: str, params: Sequence[Any]) -> None:
        try:
            self.env.cr.execute(sql, params)
        except IntegrityError as exc:
            message = self._constraint_message(exc)
            if message is None:
                raise
            raise IntegrityError(message, exc.constraint) from exc

    def _constraint_message(self, exc: IntegrityError) -> str | None:
        """The model's own text for a violated named SQL constraint."""
        unique_columns = None
        match = re.match(r"UNIQUE constraint failed: (.+)$", str(exc))
        if match:
            unique_columns = [part.strip().split(".")[-1] for part in match.group(1).split(",")]
        for key, definition, message in self._sql_constraints:
            if exc.constraint in (f"{self._table}_{key}", key):
                return message
            unique = re.match(r"\s*unique\s*\((.*)\)\s*$", definition, re.IGNORECASE)
            if unique and unique_columns is not None:
                names = [name.strip().strip('"') for name in unique.group(1).split(",")]
                if names == unique_columns:
                    return message
        return None


class Model(BaseModel):
    """A model stored in a table of its own."""

    _abstract = False


class AbstractModel(BaseModel):
    """A model without a table: a mixin for others to inherit."""

    _abstract = True


def _column_values(ids: list[int], raw_values: tuple, convert: Any) -> dict[int, Any]:
    """A fetched column as cache values by record id, without a call per value where the
    converter only stands NULL in for the field's empty value."""
    if convert is None:
        return dict(zip(ids, raw_values, strict=True))
    if type(convert) is NullValue:
        values = dict(zip(ids, raw_values, strict=True))
        if None in raw_values:
            null = convert.null
            values.update({id_: null for id_, raw in zip(ids, raw_values, strict=True)
                           if raw is None})
        return values
    return dict(zip(ids, map(convert, raw_values), strict=True))


def _record_id(value: Any) -> int:
    if isinstance(value, bool):
        raise TypeError(f"Invalid record id {value!r}")
    if isinstance(value, int):
        return value
    if isinstance(value, str) and value.strip().isdigit():
        return int(value)
    raise TypeError(f"Invalid record id {value!r}")


def _invalidate_inbound(env: Environment, model_name: str, seen: set[str]) -> None:
    """After a delete: the database set null, cascaded or unlinked what pointed at it."""
    if model_name in seen:
        return
    seen.add(model_name)
    registry = env.registry
    for field in registry.inbound_many2one.get(model_name, ()):
        if field.ondelete == "cascade":
            model = registry[field.model_name]
            for other in model._fields.values():
                env.cache.invalidate_field(other)
            env._existing.pop(field.model_name, None)
            _invalidate_inbound(env, field.model_name, seen)
        else:
            env.cache.invalidate_field(field)
    for x2many in registry.inbound_x2many.get(model_name, ()):
        env.cache.invalidate_field(x2many)
