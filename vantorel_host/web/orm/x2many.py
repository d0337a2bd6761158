"""x2many commands: (0, 0, vals) create, (1, id, vals) update, (2, id) delete,
(3, id) unlink, (4, id) link, (5,) clear, (6, 0, ids) replace."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from .fields import Field, _to_int
from .recompute import modified
from .sql import in_list, quote

if TYPE_CHECKING:
    from .models import BaseModel


def apply_commands(record: BaseModel, field: Field, commands: list[tuple]) -> None:
    if field.type == "one2many":
        _one2many(record, field, commands)
    else:
        _many2many(record, field, commands)


def _ids(field: Field, values: Any) -> list[int]:
    return list(dict.fromkeys(_to_int(value, field) for value in values or ()))


def _one2many(record: BaseModel, field: Field, commands: list[tuple]) -> None:
    comodel = record.env[field.comodel_name]
    inverse = field.inverse_name
    owner = record._ids[0]
    cascade = comodel._fields[inverse].ondelete == "cascade"
    pending_creates: list[dict] = []

    def detach(lines: BaseModel) -> None:
        # lines that cannot live without their parent go with it, as Odoo does
        if cascade:
            lines.unlink()
        else:
            lines.write({inverse: False})

    def create_pending() -> None:
        if pending_creates:
            comodel.create([{**vals, inverse: owner} for vals in pending_creates])
            pending_creates.clear()

    for command in commands:
        code = command[0]
        if code == 0:
            pending_creates.append(dict(command[2] or {}))
            continue
        create_pending()
        if code == 1:
            comodel.browse(_to_int(command[1], field)).write(dict(command[2] or {}))
        elif code == 2:
            comodel.browse(_to_int(command[1], field)).unlink()
        elif code == 3:
            detach(comodel.browse(_to_int(command[1], field)))
        elif code == 4:
            comodel.browse(_to_int(command[1], field)).write({inverse: owner})
        elif code == 5:
            detach(comodel.search([(inverse, "=", owner)]))
        elif code == 6:
            keep = _ids(field, command[2])
            detach(comodel.search([(inverse, "=", owner), ("id", "not in", keep)]))
            comodel.browse(keep).write({inverse: owner})
    create_pending()


def _many2many(record: BaseModel, field: Field, commands: list[tuple]) -> None:
    env = record.env
    cr = env.cr
    comodel = env[field.comodel_name]
    owner = record._ids[0]
    relation, column1, column2 = quote(field.relation), quote(field.column1), quote(field.column2)
    changed = False

    def link(ids: list[int]) -> None:
        if ids:
            rows = ", ".join(["(%s, %s)"] * len(ids))
            params = [value for id_ in ids for value in (owner, id_)]
            cr.execute(f"INSERT INTO {relation} ({column1}, {column2}) VALUES {rows} "
                       "ON CONFLICT DO NOTHING", params)

    def unlink(ids: list[int] | None, keep: list[int] | None = None) -> None:
        sql = f"DELETE FROM {relation} WHERE {column1} = %s"
        params: list = [owner]
        if ids is not None:
            condition, ids_params = in_list(column2, ids)
            sql += f" AND {condition}"
            params += ids_params
        if keep:
            condition, keep_params = in_list(column2, keep, negate=True)
            sql += f" AND {condition}"
            params += keep_params
        cr.execute(sql, params)

    for command in commands:
        code = command[0]
        if code == 0:
            link([comodel.create(dict(command[2] or {}))._ids[0]])
        elif code == 1:
            comodel.browse(_to_int(command[1], field)).write(dict(command[2] or {}))
        elif code == 2:
            comodel.browse(_to_int(command[1], field)).unlink()
        elif code == 3:
            unlink([_to_int(command[1], field)])
        elif code == 4:
            link([_to_int(command[1], field)])
        elif code == 5:
            unlink(None)
        elif code == 6:
            ids = _ids(field, command[2])
            unlink(None, keep=ids)
            link(ids)
        changed = True
    if changed:
        for other in env.registry.many2many_by_relation.get(field.relation, ()):
            env.cache.invalidate_field(other)
        for computed in env.registry.nonstored_computed:
            env.cache.invalidate_field(computed)
        modified(env, record._name, [field.name], [owner])
