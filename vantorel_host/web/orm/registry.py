"""The registry: one class per model built from its definitions, its fields, and the
dependency triggers of its stored computed fields."""

from __future__ import annotations

import dataclasses
import re
from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any

from . import fields as fields_module
from .config_parameter import IrConfigParameter
from .domains import shape_fields
from .fields import Field, Many2many, Many2one, One2many
from .models import BaseModel
from .ordering import parse_order
from .sql import quote

_MODEL_NAME = re.compile(r"^[a-z][a-z0-9_]*(\.[a-z0-9_]+)*$")


@dataclasses.dataclass(frozen=True)
class Trigger:
    """When the watched field changes, recompute ``field`` on the records that reach the
    changed ones through ``via`` (a relational field of ``field``'s model), or on the
    changed records themselves when ``via`` is None."""

    field: Field
    via: Field | None


class Registry(Mapping[str, type[BaseModel]]):
    """The models of one application, built from Model classes.

    Classes sharing a ``_name``, or naming it in ``_inherit``, extend one model: the
    later definitions come first in its method resolution order.
    """

    def __init__(self, model_classes: Iterable[type[BaseModel]]) -> None:
        self._definitions: dict[str, list[type[BaseModel]]] = {}
        classes: list[type[BaseModel]] = [IrConfigParameter, *model_classes]
        for cls in classes:
            name = _model_name(cls)
            self._definitions.setdefault(name, []).append(cls)
        self.models: dict[str, type[BaseModel]] = {}
        for name in self._definitions:
            self._build(name, ())
        for cls in self.models.values():
            self._setup_fields(cls)
        # derived lookups, filled by _setup_relations and _setup_triggers
        self.triggers: dict[tuple[str, str], list[Trigger]] = defaultdict(list)
        self.depends_on: dict[Field, set[Field]] = defaultdict(set)
        self.inverse_one2many: dict[tuple[str, str], list[One2many]] = defaultdict(list)
        self.many2many_by_relation: dict[str, list[Many2many]] = defaultdict(list)
        self.inbound_many2one: dict[str, list[Many2one]] = defaultdict(list)
        self.inbound_x2many: dict[str, list[Field]] = defaultdict(list)
        self.nonstored_computed: list[Field] = []
        for cls in self.models.values():
            self._setup_relations(cls)
        for cls in self.models.values():
            self._setup_model(cls)
            self._setup_triggers(cls)

    def __getitem__(self, name: str) -> type[BaseModel]:
        try:
            return self.models[name]
        except KeyError:
            raise KeyError(f"Unknown model {name!r}") from None

    def __iter__(self) -> Iterator[str]:
        return iter(self.models)

    def __len__(self) -> int:
        return len(self.models)

    def __repr__(self) -> str:
        return f"<Registry {sorted(self.models)}>"

    # -- classes ---------------------------------------------------------
    def _build(self, name: str, building: tuple[str, ...]) -> type[BaseModel]:
        if name in self.models:
            return self.models[name]
        if name in building:
            raise TypeError(f"Circular _inherit through {name!r}")
        definitions = self._definitions.get(name)
        if not definitions:
            raise TypeError(f"Model {name!r} is inherited but never defined")
        parents: list[type[BaseModel]] = []
        for cls in definitions:
            for parent in _inherits(cls):
                if parent != name:
                    parent_cls = self._build(parent, (*building, name))
                    if parent_cls not in parents:
                        parents.append(parent_cls)
        bases = tuple(reversed(definitions)) + tuple(parents)
        attrs = {
            "_name": name,
            "_registry": self,
            "_definitions": tuple(definitions),
            "__module__": definitions[0].__module__,
        }
        try:
            cls = type(name, bases, attrs)
        except TypeError as exc:
            raise TypeError(f"Cannot combine the definitions of {name!r}: {exc}") from None
        cls._table = next((vars(d)["_table"] for d in definitions if vars(d).get("_table")),
                          name.replace(".", "_"))
        constraints = {}
        for klass in reversed(cls.__mro__):
            for key, definition, message in vars(klass).get("_sql_constraints", ()):
                constraints[key] = (definition, message)
        cls._sql_constraints = [(key, d, m) for key, (d, m) in constraints.items()]
        self.models[name] = cls
        return cls

    def _setup_fields(self, cls: type[BaseModel]) -> None:
        found: dict[str, Field] = {}
        for klass in reversed(cls.__mro__):
            for attr, value in vars(klass).items():
                if isinstance(value, Field):
                    found.pop(attr, None)
                    found[attr] = value
        ordered: dict[str, Field] = {"id": found.pop("id")}
        ordered["display_name"] = found.pop("display_name")
        magic = {name: found.pop(name) for name in ("create_date", "write_date")}
        ordered.update(found)
        ordered.update(magic)
        cls._fields = {}
        for name, definition in ordered.items():
            field = definition.bound(cls._name, name)
            setattr(cls, name, field)
            cls._fields[name] = field

    def _setup_relations(self, cls: type[BaseModel]) -> None:
        for field in cls._fields.values():
            if not field.relational:
                continue
            if field.comodel_name not in self.models:
                raise TypeError(f"Field {field} refers to unknown model {field.comodel_name!r}")
            comodel = self.models[field.comodel_name]
            field.comodel_class = comodel
            if isinstance(field, Many2one):
                self.inbound_many2one[field.comodel_name].append(field)
            elif isinstance(field, One2many):
                inverse = comodel._fields.get(field.inverse_name)
                if not isinstance(inverse, Many2one) or inverse.comodel_name != cls._name:
                    raise TypeError(f"Field {field}: {field.comodel_name}.{field.inverse_name} "
                                    f"must be a Many2one to {cls._name}")
                self.inverse_one2many[(field.comodel_name, field.inverse_name)].append(field)
                self.inbound_x2many[field.comodel_name].append(field)
            elif isinstance(field, Many2many):
                tables = sorted([cls._table, comodel._table])
                if field.relation is None:
                    field.relation = f"{tables[0]}_{tables[1]}_rel"
                if field.column1 is None:
                    field.column1 = f"{cls._table}_id"
                if field.column2 is None:
                    field.column2 = f"{comodel._table}_id"
                if field.column1 == field.column2:
                    raise TypeError(f"Field {field} relates a model to itself: "
                                    "give column1 and column2")
                self.many2many_by_relation[field.relation].append(field)
                self.inbound_x2many[field.comodel_name].append(field)
                self.inbound_x2many[cls._name].append(field)

    def _setup_model(self, cls: type[BaseModel]) -> None:
        if cls._rec_name is None:
            cls._rec_name = "name" if "name" in cls._fields else None
        elif cls._rec_name not in cls._fields:
            raise TypeError(f"Model {cls._name}: _rec_name {cls._rec_name!r} is not a field")
        for fname, _direction, _nulls in parse_order(cls._order):
            field = cls._fields.get(fname)
            if field is None or not (field.is_column or fname == "id"):
                raise TypeError(f"Model {cls._name}: _order {cls._order!r} names {fname!r}, "
                                "which is not a stored field")
        for field in cls._fields.values():
            if isinstance(field, fields_module.Selection) and field.selection is None:
                raise TypeError(f"Selection field {field} has no selection")
            if not field.compute:
                continue
            method = _compute_method(cls, field)
            field.depends = tuple(getattr(method, "_depends", ()))
            if not field.store:
                self.nonstored_computed.append(field)
        cls._columns = tuple(field for field in cls._fields.values() if field.is_column)
        cls._search_statements = {}
        cls._fill_plans = {}
        cls._shape_fields = shape_fields(cls._fields)
        if not cls._abstract:
            alias = quote(cls._table)
            cls._column_list = ", ".join(f"{alias}.{quote(field.name)}" for field in cls._columns)
            cls._select_columns = f"SELECT {cls._column_list} FROM {alias} AS {alias}"
        cls._constraint_methods = tuple(
            (name, tuple(getattr(member, "_constrains", ())))
            for name in dir(cls)
            if callable(member := getattr(cls, name, None)) and hasattr(member, "_constrains")
        )

    def _setup_triggers(self, cls: type[BaseModel]) -> None:
        for field in cls._fields.values():
            if not (field.compute and field.store):
                continue
            for path in field.depends:
                self._add_dependency(cls, field, path)

    def _add_dependency(self, cls: type[BaseModel], field: Field, path: str) -> None:
        names = path.split(".")
        first = cls._fields.get(names[0])
        if first is None:
            raise TypeError(f"Field {field} depends on unknown field {cls._name}.{names[0]}")
        self._watch(cls._name, first, Trigger(field, None))
        if isinstance(first, One2many):
            inverse = self.models[first.comodel_name]._fields[first.inverse_name]
            self._watch(first.comodel_name, inverse, Trigger(field, first))
        if len(names) == 1:
            return
        if len(names) > 2 or not first.relational:
            raise TypeError(f"Field {field}: dependency {path!r} is not supported "
                            "(use 'field' or 'relational_field.field')")
        comodel = self.models[first.comodel_name]
        second = comodel._fields.get(names[1])
        if second is None:
            raise TypeError(f"Field {field} depends on unknown field {comodel._name}.{names[1]}")
        self._watch(comodel._name, second, Trigger(field, first))

    def _watch(self, model_name: str, watched: Field, trigger: Trigger) -> None:
        triggers = self.triggers[(model_name, watched.name)]
        if trigger not in triggers:
            triggers.append(trigger)
        self.depends_on[trigger.field].add(watched)


def _model_name(cls: object) -> str:
    if not (isinstance(cls, type) and issubclass(cls, BaseModel)):
        raise TypeError(f"{cls!r} is not a Model class")
    name = cls.__dict__.get("_name")
    if not name:
        inherits = _inherits(cls)
        if len(inherits) != 1:
            raise TypeError(f"{cls.__qualname__} needs a _name (or a single _inherit)")
        name = inherits[0]
    if not _MODEL_NAME.match(name):
        raise TypeError(f"Invalid model name {name!r}")
    return name


def _inherits(cls: type) -> list[str]:
    inherit = cls.__dict__.get("_inherit")
    if not inherit:
        return []
    return [inherit] if isinstance(inherit, str) else list(inherit)


def _compute_method(cls: type[BaseModel], field: Field) -> Callable[..., Any]:
    if callable(field.compute):
        return field.compute
    method = getattr(cls, field.compute or "", None)
    if not callable(method):
        raise TypeError(f"Field {field}: compute method {field.compute!r} not found")
    return method
