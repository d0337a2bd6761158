"""Field types: how a value is checked, cached, stored and shown, and the attribute protocol.

Cache values are canonical Python values: ``False`` for an unset Char, Date or
Selection, ``0`` for an Integer, the id (or ``None``) for a Many2one, a tuple of
ids for x2many fields.  Column values are what the backend stores.
"""

from __future__ import annotations

import builtins
import copy
import datetime
from collections.abc import Callable, Iterable, Iterator
from typing import TYPE_CHECKING, Any

from .domains import records_ids
from .exceptions import InvalidText

if TYPE_CHECKING:
    # The one link back up the layers, as in Odoo: fields describe the values of records,
    # and models are made of fields.  Only the type is needed here; a recordset given as
    # a value is known by its ids (``records_ids``).
    from .models import BaseModel

DATE_FORMAT = "%Y-%m-%d"
DATETIME_FORMAT = "%Y-%m-%d %H:%M:%S"

_UNSET: Any = object()

# Odoo attributes that only matter to its views, translations or access rules: accepted, unused
_COSMETIC = frozenset({"tracking", "size", "groups", "states", "domain", "context", "translate",
                       "placeholder", "sanitize", "prefetch", "auto_join", "trim",
                       "check_company", "company_dependent", "unaccent", "group_expand"})


class Field:
    """Base of all field types; an instance describes one field of one model."""

    type: str = ""
    relational = False
    # a caller reads the cache value itself (``to_record`` is the identity)
    plain_read = True
    # fetched values are converted when the field is first read, not when they arrive
    lazy = False
    column_type: dict[str, str] = {}
    group_operator: str | None = None
    if TYPE_CHECKING:
        # What the relational fields add, used by code that checks ``relational`` or ``type``
        # first.
        comodel_name: str
        comodel_class: builtins.type[BaseModel] | None
        inverse_name: str
        relation: str
        column1: str
        column2: str
        ondelete: str

        def mapped(self, records: BaseModel) -> BaseModel: ...
        def commands(self, value: Any) -> list[tuple]: ...
        def _ids_of(self, value: Any) -> tuple[int, ...]: ...

    def __init__(self, string: str | None = None, *, default: Any = _UNSET, required: bool = False,
                 index: bool = False, readonly: bool | None = None, copy: bool | None = None,
                 compute: str | Callable | None = None, store: bool | None = None,
                 help: str | None = None, group_operator: str | None = _UNSET,
                 **extra: Any) -> None:
        unknown = set(extra) - _COSMETIC
        if unknown:
            raise TypeError(f"Unsupported field attribute(s): {', '.join(sorted(unknown))}")
        self.extra = extra
        self.string = string
        self.default = default
        self.required = required
        self.index = index
        self.compute = compute
        self.store = (not compute) if store is None else store
        self.readonly = bool(compute) if readonly is None else readonly
        self.copy = (not compute) if copy is None else copy
        self.help = help
        if group_operator is not _UNSET:
            self.group_operator = group_operator
        self.name: str = ""
        self.model_name: str = ""
        self.depends: tuple[str, ...] = ()
        # a stored computed field may wait for its recomputation: reads check the queue
        self.recomputed = bool(compute) and self.store

    def __set_name__(self, owner: builtins.type, name: str) -> None:
        self.name = name

    def bound(self, model_name: str, name: str) -> Field:
        """A copy of this definition attached to one model of one registry."""
        field = copy.copy(self)
        field.model_name = model_name
        field.name = name
        if field.string is None:
            field.string = name.replace("_", " ").title()
        return field

    def __str__(self) -> str:
        return f"{self.model_name}.{self.name}"

    def __repr__(self) -> str:
        return f"{type(self).__name__}({self})"

    # -- kinds -----------------------------------------------------------
    @property
    def is_column(self) -> bool:
        """Stored in a column of the model's own table."""
        return self.store and bool(self.column_type)

    @property
    def x2many(self) -> bool:
        return False

    # -- conversions -----------------------------------------------------
    def null(self) -> Any:
        """The cache value of an unset field."""
        return False

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        """Check and normalise a value given by a caller."""
        return value

    def to_column(self, value: Any, dialect: str) -> Any:
        """The statement parameter for a cache value."""
        return None if value is False else value

    def from_column(self, value: Any, dialect: str) -> Any:
        """The cache value for what the database returned."""
        return self.null() if value is None else value

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        """``from_column`` as a function of the value alone; None when values are kept as
        they come.  Rows are converted a column at a time."""
        if type(self).from_column is not Field.from_column:
            from_column = self.from_column
            return lambda value: from_column(value, dialect)
        return NullValue(self.null())

    def to_record(self, value: Any, records: BaseModel) -> Any:
        """The value a caller reads, from a cache value."""
        return value

    def to_read(self, value: Any, records: BaseModel) -> Any:
        """The value ``read()`` gives."""
        return self.to_record(value, records)

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return False if value is False or value is None else str(value)

    def domain_value(self, value: Any, dialect: str) -> Any:
        """A value compared with the column in a domain."""
        return self.to_column(self.to_cache(value, None), dialect)

    def id_value(self, value: Any) -> int:
        """A record id given for this (relational) field in a domain."""
        return _to_int(value, self)

    # -- attribute protocol ----------------------------------------------
    def __get__(self, records: BaseModel | None, owner: builtins.type | None = None) -> Any:
        if records is None:
            return self
        ids = records._ids
        if len(ids) == 1:
            # the common case, a value in the cache, without a call
            env = records.env
            if not (self.recomputed and env._todo):
                try:
                    value = env._cache_data[self][ids[0]]
                except KeyError:
                    pass
                else:
                    return value if self.plain_read else self.to_record(value, records)
            return self.to_record(records._field_value(self), records)
        if not ids:
            return self.to_record(self.null(), records)
        raise ValueError(f"Expected singleton: {records!r}")

    def __set__(self, records: BaseModel, value: Any) -> None:
        env = records.env
        if env._assign_computed(self, records, value):
            return
        records.write({self.name: value})


class NullValue:
    """The converter of a column whose values are kept as they come, NULL aside."""

    __slots__ = ("null",)

    def __init__(self, null: Any) -> None:
        self.null = null

    def __call__(self, value: Any) -> Any:
        return self.null if value is None else value


class Id(Field):
    type = "integer"
    column_type = {"postgresql": "SERIAL PRIMARY KEY",
                   "sqlite": "INTEGER PRIMARY KEY AUTOINCREMENT"}

    def __init__(self) -> None:
        super().__init__("ID", readonly=True, copy=False)

    def __get__(self, records: BaseModel | None, owner: builtins.type | None = None) -> Any:
        if records is None:
            return self
        ids = records._ids
        if not ids:
            return False
        if len(ids) > 1:
            raise ValueError(f"Expected singleton: {records!r}")
        return ids[0]

    def __set__(self, records: BaseModel, value: Any) -> None:
        raise TypeError("The id of a record cannot be changed")

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        return _to_int(value, self) if value is not False and value is not None else False


def _to_int(value: Any, field: Field) -> int:
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        return value
    if isinstance(value, float):
        return int(value)
    if isinstance(value, str):
        try:
            return int(value.strip())
        except ValueError:
            pass
    raise ValueError(f"Wrong value for {field}: {value!r}")


class Boolean(Field):
    type = "boolean"
    column_type = {"postgresql": "BOOLEAN", "sqlite": "INTEGER"}

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        return bool(value)

    def to_column(self, value: Any, dialect: str) -> Any:
        return bool(value)

    def from_column(self, value: Any, dialect: str) -> Any:
        return bool(value)

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        return bool


class Integer(Field):
    type = "integer"
    column_type = {"postgresql": "INTEGER", "sqlite": "INTEGER"}
    group_operator = "sum"

    def null(self) -> Any:
        return 0

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        value = _to_int(value or 0, self)
        # the column is a 4-byte integer on PostgreSQL; refuse alike on SQLite
        if not -2**31 <= value < 2**31:
            raise ValueError(f"Wrong value for {self}: {value!r} is out of range")
        return value

    def to_column(self, value: Any, dialect: str) -> Any:
        return int(value or 0)

    def from_column(self, value: Any, dialect: str) -> Any:
        return int(value or 0)

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        return NullValue(0)  # the column holds integers

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return str(value)

    def domain_value(self, value: Any, dialect: str) -> Any:
        # 'qty < 2.5' keeps its meaning instead of becoming 'qty < 2'
        if isinstance(value, float):
            return value
        return _to_int(value, self)


class Float(Field):
    type = "float"
    column_type = {"postgresql": "DOUBLE PRECISION", "sqlite": "REAL"}
    group_operator = "sum"

    def __init__(self, string: str | None = None, digits: tuple[int, int] | None = None,
                 **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        # (precision, scale): values are rounded to ``scale`` decimals, as Odoo does
        self.digits = digits

    def null(self) -> Any:
        return 0.0

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        try:
            value = float(value or 0.0)
        except (TypeError, ValueError):
            raise ValueError(f"Wrong value for {self}: {value!r}") from None
        if self.digits:
            value = round(value, self.digits[1])
        return value

    def to_column(self, value: Any, dialect: str) -> Any:
        return float(value or 0.0)

    def from_column(self, value: Any, dialect: str) -> Any:
        return float(value or 0.0)

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        return NullValue(0.0)  # the column holds floats

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return str(value)


class _String(Field):
    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        if value is None or value is False:
            return False
        if isinstance(value, bytes):
            try:
                return value.decode()
            except UnicodeDecodeError:
                raise ValueError(f"Wrong value for {self}: {value!r} is not UTF-8") from None
        text = value if isinstance(value, str) else str(value)
        if "\x00" in text:
            raise InvalidText(self.name)
        return text

    def to_column(self, value: Any, dialect: str) -> Any:
        return None if value is False or value is None else value


class Char(_String):
    type = "char"
    column_type = {"postgresql": "VARCHAR", "sqlite": "VARCHAR"}


class Text(_String):
    type = "text"
    column_type = {"postgresql": "TEXT", "sqlite": "TEXT"}


class Selection(_String):
    type = "selection"
    column_type = {"postgresql": "VARCHAR", "sqlite": "VARCHAR"}

    def __init__(self, selection: list | str | Callable | None = None, string: str | None = None,
                 **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        self.selection = selection

    def get_values(self, model: BaseModel | None) -> list[str]:
        selection = self.selection
        if isinstance(selection, str):
            if model is None:
                return []
            selection = getattr(model, selection)()
        elif callable(selection):
            if model is None:
                return []
            selection = selection(model)
        return [value for value, _label in selection or ()]

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        if value is None or value is False or value == "":
            return False
        value = str(value)
        if model is not None and value not in self.get_values(model):
            raise ValueError(f"Wrong value for {self}: {value!r}")
        return value


class Date(Field):
    type = "date"
    lazy = True
    column_type = {"postgresql": "DATE", "sqlite": "TEXT"}

    @staticmethod
    def to_date(value: Any) -> datetime.date | bool:
        if not value:
            return False
        if isinstance(value, datetime.datetime):
            return value.date()
        if isinstance(value, datetime.date):
            return value
        if isinstance(value, str):
            return datetime.datetime.strptime(value[:10], DATE_FORMAT).date()
        raise ValueError(f"Not a date: {value!r}")

    @staticmethod
    def to_string(value: datetime.date) -> str | bool:
        return value.strftime(DATE_FORMAT) if value else False

    @staticmethod
    def today() -> datetime.date:
        return datetime.date.today()

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        try:
            return self.to_date(value)
        except ValueError:
            raise ValueError(f"Wrong value for {self}: {value!r}") from None

    def to_column(self, value: Any, dialect: str) -> Any:
        if not value:
            return None
        return value.isoformat() if dialect == "sqlite" else value

    def from_column(self, value: Any, dialect: str) -> Any:
        if value is None:
            return False
        if isinstance(value, str):
            return datetime.date.fromisoformat(value[:10])
        if isinstance(value, datetime.datetime):
            return value.date()
        return value

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        if dialect != "sqlite":
            return super().converter(dialect)
        from_text = datetime.date.fromisoformat
        return lambda value: False if value is None else from_text(value[:10])

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return self.to_string(value)


class Datetime(Field):
    type = "datetime"
    lazy = True
    column_type = {"postgresql": "TIMESTAMP", "sqlite": "TEXT"}

    @staticmethod
    def to_datetime(value: Any) -> datetime.datetime | bool:
        """Naive UTC, whole seconds; from '%Y-%m-%d %H:%M:%S', '%Y-%m-%d' or date objects."""
        if not value:
            return False
        if isinstance(value, datetime.datetime):
            if value.tzinfo is not None:
                raise ValueError(f"Datetime field expects a naive datetime: {value}")
            return value.replace(microsecond=0)
        if isinstance(value, datetime.date):
            return datetime.datetime.combine(value, datetime.time.min)
        if isinstance(value, str):
            text = value.strip()
            if len(text) > 19:  # with a fraction of a second
                return datetime.datetime.fromisoformat(text).replace(microsecond=0)
            # as Odoo: '%Y-%m-%d', '%Y-%m-%d %H:%M' and '%Y-%m-%d %H:%M:%S'
            return datetime.datetime.strptime(text, DATETIME_FORMAT[: len(text) - 2])
        raise ValueError(f"Not a datetime: {value!r}")

    @staticmethod
    def to_string(value: datetime.datetime) -> str | bool:
        return value.strftime(DATETIME_FORMAT) if value else False

    @staticmethod
    def now() -> datetime.datetime:
        return datetime.datetime.now(datetime.UTC).replace(tzinfo=None, microsecond=0)

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        try:
            return self.to_datetime(value)
        except ValueError as exc:
            if "naive" in str(exc):
                raise
            raise ValueError(f"Wrong value for {self}: {value!r}") from None

    def to_column(self, value: Any, dialect: str) -> Any:
        if not value:
            return None
        return value.strftime(DATETIME_FORMAT) if dialect == "sqlite" else value

    def from_column(self, value: Any, dialect: str) -> Any:
        if value is None:
            return False
        if isinstance(value, str):
            return datetime.datetime.fromisoformat(value).replace(microsecond=0)
        return value.replace(microsecond=0)

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        from_text = datetime.datetime.fromisoformat if dialect == "sqlite" else None

        def convert(value: Any) -> Any:
            if value is None:
                return False
            if from_text is not None:
                value = from_text(value)
            return value.replace(microsecond=0) if value.microsecond else value

        return convert

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return self.to_string(value)


# -- relational fields ----------------------------------------------------

class _Relational(Field):
    relational = True
    plain_read = False

    # the comodel's class in the registry this field is bound in (set by that registry):
    # records of the comodel are made without a lookup by name
    comodel_class: builtins.type[BaseModel] | None = None

    def __init__(self, comodel_name: str, string: str | None = None, **kwargs: Any) -> None:
        super().__init__(string, **kwargs)
        self.comodel_name = comodel_name

    def __get__(self, records: BaseModel | None, owner: builtins.type | None = None) -> Any:
        if records is None:
            return self
        if len(records._ids) > 1:
            # several records: the union of their values
            return self.mapped(records)
        return super().__get__(records, owner)

    def comodel(self, records: BaseModel) -> BaseModel:
        return self._comodel_records(records, ())

    def _comodel_records(self, records: BaseModel, ids: tuple[int, ...],
                         prefetch_ids: Iterable[int] | None = None) -> BaseModel:
        """Records of the comodel in the environment of ``records``."""
        env = records.env
        cls = self.comodel_class
        if cls is None or cls._registry is not env.registry:
            return env[self.comodel_name]._browse(ids, prefetch_ids)
        return cls(env, ids, ids if prefetch_ids is None else prefetch_ids)

    def mapped(self, records: BaseModel) -> BaseModel:
        ids: dict[int, None] = {}
        env = records.env
        # the cached values read in place; a record without one (or with a recomputation
        # pending) loads it as a read of that record would
        cached = env._cache_data[self]
        ids_of = self._ids_of
        for record_id in records._ids:
            value = _UNSET if self.recomputed and env._todo else cached.get(record_id, _UNSET)
            if value is _UNSET:
                value = records._browse((record_id,), records._prefetch_ids)._field_value(self)
                cached = env._cache_data[self]  # loading may have replaced the field's values
            for id_ in ids_of(value):
                ids[id_] = None
        return self._comodel_records(records, tuple(ids), RelationalPrefetch(records, self))

    def _ids_of(self, value: Any) -> tuple[int, ...]:
        raise NotImplementedError

    def _record_ids(self, value: Any) -> list[int]:
        ids = records_ids(value)
        if ids is not None:
            if value._name != self.comodel_name:
                raise ValueError(f"Wrong value for {self}: {value!r}")
            return list(ids)
        return [_to_int(item, self) for item in value]


class Many2one(_Relational):
    type = "many2one"
    column_type = {"postgresql": "INTEGER", "sqlite": "INTEGER"}

    def __init__(self, comodel_name: str, string: str | None = None,
                 ondelete: str | None = None, **kwargs: Any) -> None:
        super().__init__(comodel_name, string, **kwargs)
        if ondelete is None:
            ondelete = "restrict" if self.required else "set null"
        if ondelete not in ("set null", "cascade", "restrict"):
            raise ValueError(f"Invalid ondelete {ondelete!r}: "
                             "use 'set null', 'cascade' or 'restrict'")
        if ondelete == "set null" and self.required:
            raise ValueError("A required many2one cannot be set null on delete; "
                             "use 'restrict' or 'cascade'")
        self.ondelete = ondelete

    def null(self) -> Any:
        return None

    def _ids_of(self, value: Any) -> tuple[int, ...]:
        return (value,) if value else ()

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        if type(value) is int:
            return value or None  # an id, as domains and writes mostly give it
        if value is None or value is False:
            return None
        ids = records_ids(value)
        if ids is not None:
            if value._name != self.comodel_name or len(ids) > 1:
                raise ValueError(f"Wrong value for {self}: {value!r}")
            return ids[0] if ids else None
        if isinstance(value, tuple) and value:  # (id, name) as read() gives it
            value = value[0]
        return _to_int(value, self) or None

    def to_column(self, value: Any, dialect: str) -> Any:
        return value or None

    def from_column(self, value: Any, dialect: str) -> Any:
        return value or None

    def converter(self, dialect: str) -> Callable[[Any], Any] | None:
        return None  # an id or NULL, as the cache keeps them

    def __get__(self, records: BaseModel | None, owner: builtins.type | None = None) -> Any:
        # Field.__get__ and to_record in one: this is the most frequent relational read
        if records is None:
            return self
        ids = records._ids
        if len(ids) != 1:
            return self.mapped(records) if ids else self.to_record(None, records)
        env = records.env
        if self.recomputed and env._todo:
            value = records._field_value(self)
        else:
            try:
                value = env._cache_data[self][ids[0]]
            except KeyError:
                value = records._field_value(self)
        cls = self.comodel_class
        if cls is None or cls._registry is not env.registry:
            return self.to_record(value, records)
        return cls(env, (value,) if value else (), RelationalPrefetch(records, self))

    def to_record(self, value: Any, records: BaseModel) -> Any:
        return self._comodel_records(records, (value,) if value else (),
                                     RelationalPrefetch(records, self))

    def to_read(self, value: Any, records: BaseModel) -> Any:
        if not value:
            return False
        target = self.to_record(value, records)
        return (value, target.display_name)

    def to_display(self, value: Any, records: BaseModel) -> str | bool:
        return self.to_record(value, records).display_name if value else False

    def domain_value(self, value: Any, dialect: str) -> Any:
        return self.to_cache(value, None)


class _RelationalMulti(_Relational):
    @property
    def x2many(self) -> bool:
        return True

    @property
    def is_column(self) -> bool:
        return False

    def null(self) -> Any:
        return ()

    def _ids_of(self, value: Any) -> tuple[int, ...]:
        return value

    def to_record(self, value: Any, records: BaseModel) -> Any:
        return self._comodel_records(records, tuple(value), RelationalPrefetch(records, self))

    def to_read(self, value: Any, records: BaseModel) -> Any:
        return list(value)

    def to_cache(self, value: Any, model: BaseModel | None) -> Any:
        """Only for values assigned by compute methods: a recordset or ids."""
        if not value:
            return ()
        return tuple(dict.fromkeys(self._record_ids(value)))

    def commands(self, value: Any) -> list[tuple]:
        """Normalise a written value to a list of commands."""
        if value is None or value is False:
            return [(5,)]
        if records_ids(value) is not None:
            return [(6, 0, self._record_ids(value))]
        if not isinstance(value, (list, tuple)):
            raise ValueError(f"Wrong value for {self}: {value!r}")
        if all(not isinstance(item, (list, tuple)) for item in value):
            return [(6, 0, self._record_ids(value))]
        result = []
        for command in value:
            if not isinstance(command, (list, tuple)) or not command or command[0] not in range(7):
                raise ValueError(f"Wrong command for {self}: {command!r}")
            code = command[0]
            needed = {0: 3, 1: 3, 2: 2, 3: 2, 4: 2, 5: 1, 6: 3}[code]
            if len(command) < needed:
                raise ValueError(f"Wrong command for {self}: {command!r}")
            result.append(tuple(command))
        return result


class One2many(_RelationalMulti):
    type = "one2many"

    def __init__(self, comodel_name: str, inverse_name: str, string: str | None = None,
                 **kwargs: Any) -> None:
        kwargs.setdefault("copy", False)
        super().__init__(comodel_name, string, **kwargs)
        self.inverse_name = inverse_name


class Many2many(_RelationalMulti):
    type = "many2many"

    def __init__(self, comodel_name: str, relation: str | None = None, column1: str | None = None,
                 column2: str | None = None, string: str | None = None, **kwargs: Any) -> None:
        super().__init__(comodel_name, string, **kwargs)
        # None until the registry names them after the two tables
        self.relation = relation  # type: ignore[assignment]
        self.column1 = column1  # type: ignore[assignment]
        self.column2 = column2  # type: ignore[assignment]


class RelationalPrefetch:
    """The ids that a relational field reaches from the prefetch set of its records.

    Iterated lazily, from the cache: a record reached through a field prefetches
    together with everything that field reaches from its siblings.
    """

    __slots__ = ("_env", "_field", "_source")

    def __init__(self, records: BaseModel, field: Field) -> None:
        self._env = records.env
        self._field = field
        self._source = records._prefetch_ids

    def __iter__(self) -> Iterator[int]:
        values = self._env.cache.field_values(self._field)
        seen: set[int] = set()
        ids_of = self._field._ids_of
        for source_id in self._source:
            value = values.get(source_id)
            if value is None:
                continue
            for id_ in ids_of(value):
                if id_ not in seen:
                    seen.add(id_)
                    yield id_


def iter_unique(ids: Iterable[int]) -> Iterator[int]:
    seen: set[int] = set()
    for id_ in ids:
        if id_ not in seen:
            seen.add(id_)
            yield id_


class Command:
    """Builders of the x2many command tuples, as Odoo's ``Command``."""

    CREATE, UPDATE, DELETE, UNLINK, LINK, CLEAR, SET = range(7)

    @staticmethod
    def create(values: dict) -> tuple:
        return (0, 0, values)

    @staticmethod
    def update(id_: int, values: dict) -> tuple:
        return (1, id_, values)

    @staticmethod
    def delete(id_: int) -> tuple:
        return (2, id_, 0)

    @staticmethod
    def unlink(id_: int) -> tuple:
        return (3, id_, 0)

    @staticmethod
    def link(id_: int) -> tuple:
        return (4, id_, 0)

    @staticmethod
    def clear() -> tuple:
        return (5, 0, 0)

    @staticmethod
    def set(ids: Iterable[int]) -> tuple:
        return (6, 0, list(ids))
