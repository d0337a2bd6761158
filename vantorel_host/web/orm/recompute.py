"""Stored computed fields: which records a change affects, and their recomputation."""

from __future__ import annotations

from collections import defaultdict
from collections.abc import Iterable
from typing import TYPE_CHECKING

from .fields import Field

if TYPE_CHECKING:
    from .environment import Environment
    from .models import BaseModel


def collect_targets(env: Environment, model_name: str, fnames: Iterable[str], ids: list[int],
                    inverse_only: bool = False) -> dict[Field, set[int]]:
    """The computed fields, and their records, that depend on these fields of these records.

    ``inverse_only`` keeps the parents reached through the one2many whose inverse
    many2one is among ``fnames``: the parents that the records are about to leave.
    """
    registry = env.registry
    targets: dict[Field, set[int]] = defaultdict(set)
    parents_by_inverse: dict[str, list[int]] = {}
    referrers: dict[Field, list[int]] = {}
    records = None
    for fname in fnames:
        for trigger in registry.triggers.get((model_name, fname), ()):
            via = trigger.via
            if inverse_only and not (via is not None and via.type == "one2many"
                                     and via.inverse_name == fname):
                continue
            if via is None:
                targets[trigger.field].update(ids)
            elif via.type == "one2many":
                # the parents are the values of the inverse many2one
                inverse = via.inverse_name
                if inverse not in parents_by_inverse:
                    if records is None:
                        records = env[model_name].browse(ids).exists()
                    parents_by_inverse[inverse] = records.mapped(inverse).ids
                targets[trigger.field].update(parents_by_inverse[inverse])
            else:
                # records of the target model that point at the changed ones
                if via not in referrers:
                    referrers[via] = env[via.model_name]._search([(via.name, "in", ids)])
                targets[trigger.field].update(referrers[via])
    return targets


def modified(env: Environment, model_name: str, fnames: Iterable[str], ids: list[int]) -> None:
    """Schedule the recomputations that a change of these fields calls for."""
    for field, target_ids in collect_targets(env, model_name, fnames, ids).items():
        env.add_to_compute(field, target_ids)


def run_recompute(env: Environment) -> None:
    """Recompute everything scheduled, dependencies first, until nothing is left."""
    env._recomputing = True
    try:
        while env._todo:
            field = _next_field(env)
            model = env[field.model_name]
            group = [f for f in model._fields.values()
                     if f.store and f.compute and f.compute == field.compute]
            ids: set[int] = set()
            for member in group:
                ids |= env._todo.pop(member, set())
            if not ids:
                continue
            records = model.browse(sorted(ids)).exists()
            if records:
                _recompute(records, group)
        env._kept.clear()
    finally:
        env._recomputing = False


def _next_field(env: Environment) -> Field:
    """A pending field none of whose own dependencies is pending, if there is one."""
    depends_on = env.registry.depends_on
    pending = [field for field, ids in env._todo.items() if ids]
    if not pending:
        return next(iter(env._todo))
    for field in pending:
        if not any(dep in env._todo and env._todo[dep] and dep is not field
                   for dep in depends_on.get(field, ())):
            return field
    return pending[0]


def call_compute(records: BaseModel, field: Field) -> None:
    compute = field.compute
    if callable(compute):
        compute(records)
    else:
        assert compute, f"{field.name} is not computed"
        getattr(records, compute)()


def _recompute(records: BaseModel, group: list[Field]) -> None:
    env = records.env
    ids = list(records._ids)
    old = {}
    for field in group:
        cached = env.cache.field_values(field)
        old[field] = {id_: cached[id_] for id_ in ids if id_ in cached}
    with env._computing(group, ids) as assigned:
        call_compute(records, group[0])
    for field in group:
        values = assigned[field]
        for id_ in ids:
            if id_ not in values:
                raise ValueError(f"Compute method failed to assign {records._name}({id_},)."
                                 f"{field.name}")
        given = env._given.get(field, set()) | env._kept.get(field, set())
        cache = env.cache.field_values(field)
        for id_ in given:
            # computed along with another field: the value the caller gave stays
            if id_ in values:
                if id_ in old[field]:
                    cache[id_] = old[field][id_]
                else:
                    cache.pop(id_, None)
        to_write = {id_: values[id_] for id_ in ids if id_ not in given}
        if not to_write:
            continue
        records._write_computed(field, to_write)
        previous = old[field]
        changed = [id_ for id_ in to_write if id_ not in previous or previous[id_] != values[id_]]
        if changed:
            modified(env, records._name, [field.name], changed)
