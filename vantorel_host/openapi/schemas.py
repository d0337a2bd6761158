"""Builders of the JSON Schema pieces the API document is written with."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

Schema = dict[str, Any]


def ref(name: str) -> Schema:
    return {"$ref": f"#/components/schemas/{name}"}


def string(description: str = "", **extra: Any) -> Schema:
    return _described({"type": "string", **extra}, description)


def integer(description: str = "") -> Schema:
    return _described({"type": "integer"}, description)


def number(description: str = "") -> Schema:
    return _described({"type": "number"}, description)


def boolean(description: str = "") -> Schema:
    return _described({"type": "boolean"}, description)


def const(value: Any, description: str = "") -> Schema:
    return _described({"const": value}, description)


def text_or_false(description: str = "") -> Schema:
    """A text field of a record: an unset one reads as ``false``."""
    return _described({"anyOf": [{"type": "string"}, {"const": False}]}, description)


def id_or_false(description: str = "") -> Schema:
    """A record id through a link that may be empty (``false``)."""
    return _described({"anyOf": [{"type": "integer"}, {"const": False}]}, description)


def array(items: Schema, description: str = "") -> Schema:
    return _described({"type": "array", "items": items}, description)


def code(value: int | str) -> Schema:
    kind = "integer" if isinstance(value, int) else "string"
    return {"type": kind, "const": value}


def message(*texts: str, description: str = "", **extra: Any) -> Schema:
    """A fixed message (or one of a few); without texts, any text."""
    if not texts:
        return string(description, **extra)
    if len(texts) == 1:
        return string(description, const=texts[0], **extra)
    return string(description, enum=list(texts), **extra)


def obj(properties: dict[str, Schema], description: str = "", *, closed: bool = True) -> Schema:
    """An object whose keys, all present, come in the order given.

    ``closed=False`` for objects passed through from an outside service, which may carry
    more keys than the ones named.
    """
    schema: Schema = {
        "type": "object",
        "properties": properties,
        "required": list(properties),
        "additionalProperties": not closed,
    }
    return _described(schema, description)


def open_obj(properties: dict[str, Schema], description: str = "") -> Schema:
    """An outside service's object: the named keys may be absent, others may be present."""
    schema: Schema = {"type": "object", "properties": properties, "additionalProperties": True}
    return _described(schema, description)


def one_of(*alternatives: Schema) -> Schema:
    return alternatives[0] if len(alternatives) == 1 else {"oneOf": list(alternatives)}


def _described(schema: Schema, description: str) -> Schema:
    return {**schema, "description": description} if description else schema


# -- request helpers ----------------------------------------------------------------------------


@dataclass(frozen=True)
class Field:
    description: str
    required: bool = True


def optional(description: str) -> Field:
    return Field(description, required=False)
