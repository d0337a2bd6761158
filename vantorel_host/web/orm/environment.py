"""The environment of a transaction: cursor, registry, record cache and pending recomputations."""

from __future__ import annotations

import contextlib
import sys
from collections import defaultdict
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any

from .recompute import run_recompute

if TYPE_CHECKING:
    from .database import Cursor
    from .fields import Field
    from .models import BaseModel
    from .registry import Registry


class Cache:
    """Field values by field and record id."""

    def __init__(self) -> None:
        self._data: dict[Field, dict[int, Any]] = defaultdict(dict)
        # columns fetched but not converted yet: (ids, database values, converter) chunks,
        # turned into cache values when the field is first read
        self._raw: dict[Field, list[tuple[list[int], tuple, Callable[[Any], Any]]]] = {}

    def field_values(self, field: Field) -> dict[int, Any]:
        return self._data[field]

    def contains(self, field: Field, id_: int) -> bool:
        return id_ in self._data.get(field, ())

    def get(self, field: Field, id_: int) -> Any:
        return self._data[field][id_]

    def set(self, field: Field, id_: int, value: Any) -> None:
        self._data[field][id_] = value

    def setdefault(self, field: Field, id_: int, value: Any) -> None:
        self._data[field].setdefault(id_, value)

    def add_raw(self, field: Field, ids: list[int], raw_values: tuple,
                convert: Callable[[Any], Any]) -> None:
        self._raw.setdefault(field, []).append((ids, raw_values, convert))

    def convert_raw(self, field: Field) -> bool:
        """Convert what was fetched of ``field``; values cached since are kept.  Whether
        there was anything to convert."""
        chunks = self._raw.pop(field, None)
        if not chunks:
            return False
        values = self._data[field]
        for ids, raw_values, convert in chunks:
            for id_, raw in zip(ids, raw_values, strict=True):
                if id_ not in values:
                    values[id_] = convert(raw)
        return True

    def invalidate_field(self, field: Field, ids: Any = None) -> None:
        self._raw.pop(field, None)
        if ids is None:
            self._data.pop(field, None)
            return
        values = self._data.get(field)
        if values:
            for id_ in ids:
                values.pop(id_, None)

    def clear(self) -> None:
        self._data.clear()
        self._raw.clear()


class _Transaction:
    """What every environment of one transaction shares, as Odoo shares its cache."""

    def __init__(self) -> None:
        self.cache = Cache()
        # ids known to exist, by model, and ids found deleted
        self.existing: dict[str, set[int]] = defaultdict(set)
        self.missing: dict[str, set[int]] = defaultdict(set)
        # every id of a model that a search returned or a relational field reached, in the
        # order first seen: reading a field of one of them loads it for the others too
        self.seen: dict[str, dict[int, None]] = defaultdict(dict)
        # stored computed fields waiting for recomputation: field -> ids
        self.todo: dict[Field, set[int]] = {}
        self.recomputing = False
        # nesting depth of create/write/unlink: recomputation waits for the outermost
        self.defer = 0
        # computed values given by the caller of the running change: kept, not recomputed
        self.given: dict[Field, set[int]] = {}
        # values given by callers of finished changes, kept by the next flush unless a
        # dependency of theirs changed since
        self.kept: dict[Field, set[int]] = {}
        # (field -> ids) whose assignments a running compute method makes
        self.protected: dict[Field, set[int]] = {}
        self.assigned: dict[Field, dict[int, Any]] = {}

    def invalidate(self) -> None:
        self.cache.clear()
        self.existing.clear()
        self.missing.clear()
        self.seen.clear()
        self.todo.clear()
        self.kept.clear()


class Environment(Mapping[str, "BaseModel"]):
    """``env['model.name']`` is the empty recordset of that model in this transaction.

    Environments made on the same cursor and registry share their cache.
    """

    def __init__(self, cr: Cursor, registry: Registry, settings: Any = None) -> None:
        self.cr = cr
        self.registry = registry
        self._models = registry.models
        # The application's settings, for code that reaches outside services or reads the
        # deployment's configuration through the environment.
        self.settings = settings
        self.context: dict[str, Any] = {}
        entry = cr.orm_state.get(id(registry))
        if entry is None or entry[0] is not registry:
            entry = cr.orm_state[id(registry)] = (registry, _Transaction())
            cr._reset_listeners.append(entry[1].invalidate)
            cr._flush_listeners.append(self.flush_all)
        transaction = entry[1]
        self._transaction = transaction
        self.cache = transaction.cache
        # field -> {id: value}, for the fast path of a field read
        self._cache_data = transaction.cache._data
        self._existing = transaction.existing
        self._missing = transaction.missing
        self._seen = transaction.seen
        self._todo = transaction.todo
        self._given = transaction.given
        self._kept = transaction.kept
        self._protected = transaction.protected
        self._assigned = transaction.assigned

    @property
    def _recomputing(self) -> bool:
        return self._transaction.recomputing

    @_recomputing.setter
    def _recomputing(self, value: bool) -> None:
        self._transaction.recomputing = value

    @property
    def _defer(self) -> int:
        return self._transaction.defer

    @_defer.setter
    def _defer(self, value: int) -> None:
        self._transaction.defer = value

    def __getitem__(self, model_name: str) -> BaseModel:
        # the registry's classes are built for use: no _browse_new check needed
        try:
            cls = self._models[model_name]
        except KeyError:
            raise KeyError(f"Unknown model {model_name!r}") from None
        return cls(self, (), ())

    def __iter__(self) -> Iterator[str]:
        return iter(self.registry)

    def __len__(self) -> int:
        return len(self.registry)

    def __contains__(self, model_name: object) -> bool:
        return model_name in self.registry

    def __repr__(self) -> str:
        return f"<Environment {self.cr.dialect} {len(self.registry)} models>"

    @property
    def su(self) -> bool:
        return True

    def invalidate_all(self, flush: bool = True) -> None:
        """Forget every cached value (after raw SQL that changed records), once what is
        pending has reached the database."""
        if flush:
            self.flush_all()
        self._transaction.invalidate()

    def flush_all(self) -> None:
        """Recompute the stored computed fields whose dependencies changed, and store them.

        Writes reach the database at once; recomputations wait for this flush, which runs
        before a search, a read of a pending value, a savepoint and the commit."""
        self.run_recompute()

    # -- computed fields -------------------------------------------------
    def add_to_compute(self, field: Field, ids: Iterable[int]) -> None:
        given = self._given.get(field)
        ids = [id_ for id_ in ids if id_ not in given] if given else list(ids)
        if ids:
            self._todo.setdefault(field, set()).update(ids)
            kept = self._kept.get(field)
            if kept:
                kept.difference_update(ids)

    def is_pending(self, field: Field, id_: int) -> bool:
        pending = self._todo.get(field)
        return pending is not None and id_ in pending

    def run_recompute(self) -> None:
        if self._defer or self._recomputing:
            return
        run_recompute(self)

    @contextlib.contextmanager
    def _deferred_recompute(self) -> Iterator[None]:
        """Collect recomputations during a change; they run at the next flush."""
        self._defer += 1
        try:
            yield
        finally:
            self._defer -= 1
            if not self._defer:
                if sys.exc_info()[0] is None:
                    for field, ids in self._given.items():
                        self._kept.setdefault(field, set()).update(ids)
                self._given.clear()

    def _protect_given(self, model: BaseModel, given: list[set[str]], ids: list[int]) -> None:
        """Computed values given by the caller are kept until the outermost change ends."""
        for field in model._fields.values():
            if field.compute and field.store:
                protected = {id_ for id_, names in zip(ids, given, strict=True)
                             if field.name in names}
                if protected:
                    self._given.setdefault(field, set()).update(protected)
                    pending = self._todo.get(field)
                    if pending:
                        pending.difference_update(protected)

    @contextlib.contextmanager
    def _computing(self, fields: list[Field], ids: Iterable[int]
                   ) -> Iterator[dict[Field, dict[int, Any]]]:
        """Assignments to these fields of these records fill the cache instead of writing."""
        ids = set(ids)
        saved = {field: (self._protected.get(field), self._assigned.get(field)) for field in fields}
        assigned: dict[Field, dict[int, Any]] = {field: {} for field in fields}
        for field in fields:
            self._protected[field] = ids
            self._assigned[field] = assigned[field]
        try:
            yield assigned
        finally:
            for field, (protected, values) in saved.items():
                if protected is None:
                    self._protected.pop(field, None)
                else:
                    self._protected[field] = protected
                if values is None:
                    self._assigned.pop(field, None)
                else:
                    self._assigned[field] = values

    def _assign_computed(self, field: Field, records: BaseModel, value: Any) -> bool:
        """Keep a value assigned inside a compute method; False when it is an ordinary write."""
        protected = self._protected.get(field)
        if not protected or not records._ids or not all(i in protected for i in records._ids):
            return False
        cache_value = field.to_cache(value, records)
        assigned = self._assigned.setdefault(field, {})
        for id_ in records._ids:
            self.cache.set(field, id_, cache_value)
            assigned[id_] = cache_value
        return True
