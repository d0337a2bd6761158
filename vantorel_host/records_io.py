"""Records in and out: how staff load coupon codes or products, and look at orders.

Export writes JSON lines; import reads JSON lines or CSV. One JSON object per line, keyed by
field name; a CSV file has a header row of field names, and an empty cell is no value.
Relations are record ids (a list of ids for many2many; in CSV, ids separated by spaces),
dates "%Y-%m-%d", date-times "%Y-%m-%d %H:%M:%S" (UTC). A one2many field is the other side of
its records' many2one, which they carry themselves: it is neither exported nor imported (an
older export's lists are ignored), so that importing a file never takes records away from
the ones it names.

An imported row updates the record that has the same value of the import's key field (or,
without a key, the record of its ``id``) and creates a record otherwise. An import is all or
nothing: every bad row is reported with its line number, and then nothing is written.
"""

from __future__ import annotations

import csv
import datetime
import json
import math
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from typing import IO, Any

from vantorel_host.web.orm import Environment, Registry

READONLY = {"id", "create_date", "write_date"}


FORMATS = ("jsonl", "csv")
_TRUE = {"1", "true", "yes", "y", "t"}
_FALSE = {"0", "false", "no", "n", "f", ""}


class RecordImportError(ValueError):
    """An import that wrote nothing; ``problems`` has one line per bad row ("line N: ...")."""

    def __init__(self, message: str, problems: list[str] | None = None) -> None:
        super().__init__(message)
        self.problems = problems or [message]


@dataclass
class ImportSummary:
    created: int = 0
    updated: int = 0
    problems: list[str] = field(default_factory=list)


def _model(env: Environment, name: str) -> Any:
    if name not in env.registry:
        raise RecordImportError(f"unknown model {name!r}")
    return env[name].sudo()


def _to_json(value: Any, field: Any) -> Any:
    if field.type in ("many2one",):
        return value.id or None
    if field.type == "many2many":
        return value.ids
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    if value is False and field.type != "boolean":
        return None
    return value


def _from_json(value: Any, field: Any) -> Any:
    if field.type == "many2many":
        if not isinstance(value, list):
            raise ValueError(f"{field.name} takes a list of ids")
        return [(6, 0, value)]
    if value is None:
        return False
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f"{field.name}: {value} is not a number")
    if field.type in ("char", "text", "selection") and isinstance(value, (list, dict)):
        raise ValueError(f"{field.name} takes text, not {type(value).__name__}")
    return value


def export_records(db: Any, registry: Registry, model: str, out: IO[str]) -> int:
    """Write every record of ``model`` as one JSON line; returns the count."""
    count = 0
    with db.cursor() as cr:
        records = _model(Environment(cr, registry), model)
        fields = {
            name: field for name, field in records._fields.items() if field.type != "one2many"
        }
        for record in records.search([]):
            row = {name: _to_json(record[name], field) for name, field in fields.items()}
            out.write(json.dumps(row, ensure_ascii=False) + "\n")
            count += 1
    return count


def format_of(path: str) -> str:
    """The format a file name suggests: ``csv`` for *.csv, JSON lines otherwise."""
    return "csv" if path.lower().endswith(".csv") else "jsonl"


def _json_rows(lines: Iterable[str]) -> Iterator[tuple[int, Any]]:
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        try:
            yield number, json.loads(line)
        except ValueError as error:
            yield number, error


def _csv_rows(lines: Iterable[str]) -> Iterator[tuple[int, Any]]:
    reader = csv.reader(lines)
    header = next(reader, None)
    if header is None:
        return
    names = [name.strip() for name in header]
    for cells in reader:
        number = reader.line_num
        if not any(cell.strip() for cell in cells):
            continue
        if len(cells) != len(names):
            yield number, ValueError(f"{len(cells)} cells for {len(names)} columns")
            continue
        yield (
            number,
            {
                name: (cell if cell.strip() else None)
                for name, cell in zip(names, cells, strict=True)
            },
        )


def _from_csv(value: Any, field: Any) -> Any:
    """A CSV cell (text or None) as the JSON value of the field."""
    if value is None or not isinstance(value, str):
        return value
    text = value.strip()
    if field.type in ("integer", "many2one"):
        return int(text)
    if field.type in ("float", "monetary"):
        return float(text)
    if field.type == "boolean":
        if text.lower() in _TRUE:
            return True
        if text.lower() in _FALSE:
            return False
        raise ValueError(f"{field.name}: {value!r} is neither true nor false")
    if field.type == "many2many":
        return [int(part) for part in text.replace(",", " ").split()]
    return value


def import_records(
    db: Any,
    registry: Registry,
    model: str,
    lines: Iterable[str],
    *,
    key: str | None = None,
    file_format: str = "jsonl",
    dry_run: bool = False,
) -> ImportSummary:
    """Create or update records from JSON lines or CSV, all or nothing.

    With ``key`` (a field name), a row updates the record with the same key value and
    creates one otherwise; without it, a row with an ``id`` updates that record. Every row
    is checked (``dry_run`` then writes nothing either); any bad row raises
    ``RecordImportError`` listing each one by line number, and nothing is written.
    """
    if file_format not in FORMATS:
        raise RecordImportError(f"unknown format {file_format!r}: use {' or '.join(FORMATS)}")
    summary = ImportSummary()
    rows = _csv_rows(lines) if file_format == "csv" else _json_rows(lines)
    cr = db.cursor()
    try:
        records = _model(Environment(cr, registry), model)
        fields = records._fields
        if key is not None and (key not in fields or not fields[key].is_column or key in READONLY):
            raise RecordImportError(f"{model} has no field {key!r} to import by")
        seen: dict[Any, int] = {}
        for number, row in rows:
            try:
                with cr.savepoint():
                    _import_row(records, fields, row, key, seen, number, summary)
            except Exception as error:
                summary.problems.append(f"line {number}: {_row_error(error, key)}")
        if summary.problems:
            raise RecordImportError(
                f"{len(summary.problems)} bad row(s)", problems=summary.problems
            )
        if dry_run:
            cr.rollback()
        else:
            cr.commit()
    except BaseException:
        cr.rollback()
        raise
    finally:
        cr.close()
    return summary


def _row_error(error: Exception, key: str | None) -> str:
    from vantorel_host.web.orm import IntegrityError

    if isinstance(error, IntegrityError):
        detail = str(error).splitlines()[0]
        if "foreign key" in detail.lower():
            return f"names a record that does not exist: {detail}"
        if "not null" in detail.lower() or "not-null" in detail.lower():
            return f"lacks a required value: {detail}"
        hint = "" if key else " (import with --key to update existing records)"
        return f"breaks a uniqueness rule: {detail}{hint}"
    return str(error).splitlines()[0] if str(error) else type(error).__name__


def _import_row(
    records: Any,
    fields: dict[str, Any],
    row: Any,
    key: str | None,
    seen: dict[Any, int],
    number: int,
    summary: ImportSummary,
) -> None:
    if isinstance(row, Exception):
        raise ValueError(f"not readable: {row}")
    if not isinstance(row, dict):
        raise ValueError("a row must be a JSON object")
    unknown = set(row) - set(fields)
    if unknown:
        raise ValueError(f"unknown fields: {', '.join(sorted(unknown))}")
    if isinstance(row.get("id"), str):  # CSV
        row = {**row, "id": int(row["id"])}
    values = {
        name: _from_json(_from_csv(value, fields[name]), fields[name])
        for name, value in row.items()
        if name not in READONLY and fields[name].type != "one2many"
    }
    if key is not None:
        value = values.get(key)
        if value in (None, False, ""):
            raise ValueError(f"no {key}")
        if value in seen:
            raise ValueError(f"{key} {value!r} is also on line {seen[value]}")
        seen[value] = number
        record = records.search([(key, "=", value)], limit=1)
    elif row.get("id"):
        record = records.browse(int(row["id"])).exists()
        if not record:
            raise ValueError(f"no {records._name} record with id {row['id']}")
    else:
        record = records.browse()
    if record:
        record.write(values)
        summary.updated += 1
    else:
        records.create(values)
        summary.created += 1
    records.env.flush_all()  # a database refusal belongs to this row
