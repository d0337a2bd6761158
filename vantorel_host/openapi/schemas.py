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
    """One of several replies. Written as ``anyOf``: a refusal with a free text (a checked
    request's "<field>: <problem>") may also read as another refusal of the same route."""
    return alternatives[0] if len(alternatives) == 1 else {"anyOf": list(alternatives)}


def _described(schema: Schema, description: str) -> Schema:
    return {**schema, "description": description} if description else schema


# -- request helpers ----------------------------------------------------------------------------

# Text a caller sends: any characters but NUL, which neither database can store alike.
NO_NUL = "^[^\\u0000]*$"
# A record id written in decimal, as the routes convert it with int().
DECIMAL_ID = "^-?[0-9]{1,18}$"
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
# WeChat Pay's notification resource: an ASCII nonce of 8 to 128 bytes (what AES-GCM takes)
# and a Base64 ciphertext.
NONCE = "^[ -~]{8,128}$"
BASE64 = "^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$"

# What a refused request is told when a text does not match the pattern.
PATTERN_PROBLEMS = {
    NO_NUL: "must not contain a NUL character",
    DECIMAL_ID: "must be a record id in decimal digits",
    NONCE: "must be 8 to 128 printable ASCII characters",
    BASE64: "must be Base64",
}


def text(description: str = "", **extra: Any) -> Schema:
    """A text field of a request."""
    return string(description, pattern=NO_NUL, **extra)


def decimal_id(description: str = "") -> Schema:
    """A record id sent as form text."""
    return string(description, pattern=DECIMAL_ID)


def record_id(description: str = "") -> Schema:
    """A record id sent as a JSON number; one that matches no record is answered as such."""
    return _described({"type": "integer", "minimum": INT32_MIN, "maximum": INT32_MAX}, description)


def any_value(description: str = "") -> Schema:
    """Any JSON value (texts without NUL)."""
    return _described(
        {"anyOf": [text(), {"type": ["number", "boolean", "null", "array", "object"]}]},
        description,
    )


def request_obj(
    properties: dict[str, Schema], description: str = "", *, optional: tuple[str, ...] = ()
) -> Schema:
    """A JSON object a caller sends: the named keys (all but ``optional`` required); more
    keys are allowed and ignored, as the routes ignore them."""
    schema: Schema = {
        "type": "object",
        "properties": properties,
        "required": [key for key in properties if key not in optional],
    }
    return _described(schema, description)


@dataclass(frozen=True)
class Field:
    """A form field: any text without NUL unless ``schema`` says otherwise."""

    description: str
    required: bool = True
    schema: Schema | None = None

    def as_schema(self) -> Schema:
        return _described(self.schema or text(), self.description)


def optional(description: str, schema: Schema | None = None) -> Field:
    return Field(description, required=False, schema=schema)
