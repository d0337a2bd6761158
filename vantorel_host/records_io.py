"""Records in and out as JSON lines: how staff load coupon codes or products, and look at orders.

One JSON object per line, keyed by field name. Relations are record ids (a list of ids for
one2many and many2many), dates "%Y-%m-%d", date-times "%Y-%m-%d %H:%M:%S" (UTC). An imported
line with an ``id`` updates that record; without one it creates a record.
"""

from __future__ import annotations

import datetime
import json
from collections.abc import Iterable
from typing import IO, Any

from vantorel_host.web.orm import Environment, Registry

READONLY = {"id", "create_date", "write_date"}


class RecordImportError(ValueError):
    """A line that cannot be imported; names the line number."""


def _model(env: Environment, name: str) -> Any:
    if name not in env.registry:
        raise RecordImportError(f"unknown model {name!r}")
    return env[name].sudo()


def _to_json(value: Any, field: Any) -> Any:
    if field.type in ("many2one",):
        return value.id or None
    if field.type in ("one2many", "many2many"):
        return value.ids
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    if value is False and field.type != "boolean":
        return None
    return value


def _from_json(value: Any, field: Any) -> Any:
    if field.type in ("one2many", "many2many"):
        if not isinstance(value, list):
            raise ValueError(f"{field.name} takes a list of ids")
        return [(6, 0, value)]
    if value is None:
        return False
    return value


def export_records(db: Any, registry: Registry, model: str, out: IO[str]) -> int:
    """Write every record of ``model`` as one JSON line; returns the count."""
    count = 0
    with db.cursor() as cr:
        records = _model(Environment(cr, registry), model)
        fields = {name: field for name, field in records._fields.items()}
        for record in records.search([]):
            row = {name: _to_json(record[name], field) for name, field in fields.items()}
            out.write(json.dumps(row, ensure_ascii=False) + "\n")
            count += 1
    return count


def import_records(
    db: Any, registry: Registry, model: str, lines: Iterable[str]
) -> tuple[int, int]:
    """Create or update records from JSON lines, all or nothing; returns (created, updated)."""
    created = updated = 0
    with db.cursor() as cr:
        records = _model(Environment(cr, registry), model)
        fields = records._fields
        for number, line in enumerate(lines, start=1):
            if not line.strip():
                continue
            try:
                row = json.loads(line)
                if not isinstance(row, dict):
                    raise ValueError("a line must be a JSON object")
                unknown = set(row) - set(fields)
                if unknown:
                    raise ValueError(f"unknown fields: {', '.join(sorted(unknown))}")
                vals = {
                    name: _from_json(value, fields[name])
                    for name, value in row.items()
                    if name not in READONLY
                }
                if row.get("id"):
                    record = records.browse(int(row["id"])).exists()
                    if not record:
                        raise ValueError(f"no {model} record with id {row['id']}")
                    record.write(vals)
                    updated += 1
                else:
                    records.create(vals)
                    created += 1
            except (ValueError, TypeError, KeyError) as error:
                raise RecordImportError(f"line {number}: {error}") from error
    return created, updated
