"""Requests checked against their operation in the API document before a route runs.

The checking itself is openapi-core's. What is ours: the request as the route will see it
(form fields from the query string and the form body merged, first value of a repeated key,
nameless multipart parts gone), a JSON reader stricter than Python's (UTF-8 only, no NaN or
Infinity), the refusal text ``"<field>: <problem>"``, a cache of the compiled schema
validators, which openapi-core would otherwise rebuild for every request, and a quick
acceptance of a request whose body its schema takes as it stands.

openapi-core walks the document through jsonschema-path on every call, which cost most of a
small request's time. The quick check runs the very validator openapi-core would run, on the
value openapi-core would give it; a request it does not accept goes to openapi-core, which
gives the refusal its text, or accepts what its own reading of a form makes valid.
"""

from __future__ import annotations

import functools
import json
import logging
import re
from collections.abc import Iterator, Mapping
from dataclasses import dataclass, field
from typing import Any
from urllib.parse import urlencode

import jsonschema.exceptions
import jsonschema.validators
from jsonschema_path import SchemaPath
from openapi_core import Config, OpenAPI
from openapi_core.casting.schemas import oas31_schema_casters_factory
from openapi_core.casting.schemas.factories import SchemaCastersFactory
from openapi_core.datatypes import RequestParameters
from openapi_core.deserializing.media_types.exceptions import MediaTypeDeserializeError
from openapi_core.templating.media_types.exceptions import MediaTypeNotFound
from openapi_core.validation.request.exceptions import (
    InvalidRequestBody,
    MissingRequestBodyError,
)
from openapi_core.validation.schemas import oas31_schema_validators_factory
from openapi_core.validation.schemas.exceptions import InvalidSchemaValue
from openapi_core.validation.schemas.factories import DialectSchemaValidatorsFactory
from openapi_core.validation.schemas.validators import SchemaValidator
from werkzeug.datastructures import Headers, ImmutableMultiDict
from werkzeug.wrappers import Request

from vantorel_host.openapi.schemas import PATTERN_PROBLEMS

_logger = logging.getLogger(__name__)

FORM_TYPE = "application/x-www-form-urlencoded"
FORM_TYPES = (FORM_TYPE, "multipart/form-data")
JSON_TYPE = "application/json"
HOST_URL = "http://localhost"


class BodyRefused(ValueError):
    """A JSON body the strict reader refuses; its text is the problem."""


class NonFinite:
    """NaN or Infinity where Python's JSON reader would take it for a number: no JSON type
    matches it, so the schema check refuses it naming its field."""

    def __init__(self, name: str) -> None:
        self.name = name

    def __str__(self) -> str:
        return self.name


def strict_json(value: bytes, **parameters: str) -> Any:
    """JSON as the API takes it: UTF-8 text of standard JSON (no NaN, no Infinity)."""
    try:
        text = value.decode("utf-8")
    except UnicodeDecodeError:
        raise BodyRefused("is not UTF-8") from None
    try:
        return json.loads(text, parse_constant=NonFinite)
    except json.JSONDecodeError as error:
        raise BodyRefused(f"is not JSON ({error.msg})") from None


class CachingValidatorsFactory(DialectSchemaValidatorsFactory):
    """openapi-core's OpenAPI 3.1 schema validators, each compiled once per schema.

    A schema is known by its place in the document, which does not change once the checker
    is built; the validators themselves keep no state between calls.
    """

    def __init__(self) -> None:
        base = oas31_schema_validators_factory
        super().__init__(
            base.schema_validator_cls,
            base.default_jsonschema_dialect_id,
            format_checker=base.format_checker,
        )
        self._compiled: dict[tuple, SchemaValidator] = {}

    def get_validator_cls(self, document: SchemaPath, schema: SchemaPath) -> type:
        base: Any = super().get_validator_cls(document, schema)
        return _whole_integers(base)

    def create(
        self,
        document: SchemaPath,
        schema: SchemaPath,
        format_validators: Any = None,
        extra_format_validators: Any = None,
        forbid_unspecified_additional_properties: bool = False,
        enforce_properties_required: bool = False,
    ) -> SchemaValidator:
        key = (
            tuple(schema.parts),
            id(format_validators),
            id(extra_format_validators),
            forbid_unspecified_additional_properties,
            enforce_properties_required,
        )
        compiled = self._compiled.get(key)
        if compiled is None:
            compiled = super().create(
                document,
                schema,
                format_validators,
                extra_format_validators,
                forbid_unspecified_additional_properties,
                enforce_properties_required,
            )
            self._compiled[key] = compiled
        return compiled


@functools.cache
def _whole_integers(validator_cls: type) -> type:
    """The validator with "integer" meaning a JSON number written without a fraction: the
    routes count with it, and Python's ``range`` takes no 2.0."""

    def is_integer(checker: Any, value: Any) -> bool:
        return isinstance(value, int) and not isinstance(value, bool)

    validator: Any = validator_cls  # a jsonschema validator class
    type_checker = validator.TYPE_CHECKER.redefine("integer", is_integer)
    return jsonschema.validators.extend(validator_cls, type_checker=type_checker)


@dataclass
class CheckedRequest:
    """The request as openapi-core reads it (its ``Request`` protocol)."""

    path: str
    content_type: str
    body: bytes | None
    method: str = "post"
    host_url: str = HOST_URL
    parameters: RequestParameters = field(
        default_factory=lambda: RequestParameters(
            query=ImmutableMultiDict(), header=Headers(), cookie=ImmutableMultiDict()
        )
    )

    @property
    def full_url_pattern(self) -> str:
        return self.host_url + self.path


@dataclass(frozen=True)
class TextFormCheck:
    """A form schema made of text properties with a pattern and required names, checked as
    jsonschema checks it: each required name sent, each sent property's text matching its
    pattern (``re.search``).  A request's form costs a few dict look-ups instead of a walk
    of the validator."""

    required: tuple[str, ...]
    patterns: tuple[tuple[str, re.Pattern[str]], ...]

    @classmethod
    def of(cls, schema: Mapping[str, Any]) -> TextFormCheck | None:
        """The check of ``schema``, or None when it says more than this check knows."""
        if set(schema) - {"type", "properties", "required", "description"}:
            return None
        properties = schema.get("properties", {})
        required = schema.get("required", [])
        if schema.get("type") != "object" or not isinstance(properties, Mapping):
            return None
        if not isinstance(required, list) or not set(required) <= set(properties):
            return None  # a required name that is no property is never in the checked value
        patterns = []
        for name, prop in properties.items():
            if not isinstance(prop, Mapping) or set(prop) - {"type", "pattern", "description"}:
                return None
            if prop.get("type") != "string":
                return None
            if "pattern" in prop:
                patterns.append((name, re.compile(prop["pattern"])))
        return cls(tuple(required), tuple(patterns))

    def accepts(self, value: Mapping[str, Any]) -> bool:
        for name in self.required:
            if name not in value:
                return False
        for name, pattern in self.patterns:
            text = value.get(name)
            if text is None:
                continue
            if not isinstance(text, str) or pattern.search(text) is None:
                return False
        return all(isinstance(text, str) for text in value.values())


@dataclass(frozen=True)
class Operation:
    """What the checker needs to know of one operation besides its schemas."""

    form_fields: tuple[str, ...] = ()
    required_form_fields: tuple[str, ...] = ()
    takes_json: bool = False
    # The compiled validators of the form and the JSON body, for the quick acceptance.
    form_validator: Any = None
    json_validator: Any = None
    # The form validator's judgement without jsonschema, where its schema is that simple.
    form_check: TextFormCheck | None = None

    @property
    def takes_form(self) -> bool:
        return bool(self.form_fields)


def _operations(
    doc: Mapping[str, Any], validators: CachingValidatorsFactory
) -> dict[str, Operation]:
    root = SchemaPath.from_dict(dict(doc))
    operations = {}
    for path, item in doc["paths"].items():
        post = item["post"]
        body = post.get("requestBody")
        if body is None:
            continue  # reads nothing of the request
        content = body["content"]
        form = content.get(FORM_TYPE, {}).get("schema", {})
        # Parameters, security or a form default: openapi-core reads more than the body.
        quick = not post.get("parameters") and not post.get("security")
        form_quick = quick and not any(
            "default" in prop for prop in form.get("properties", {}).values()
        )
        content_path = root / "paths" / path / "post" / "requestBody" / "content"
        form_validator = (
            _compiled(validators, root, content_path, content, FORM_TYPE) if form_quick else None
        )
        operations[path] = Operation(
            form_fields=tuple(form.get("properties", {})),
            required_form_fields=tuple(form.get("required", [])),
            takes_json=JSON_TYPE in content,
            form_validator=form_validator,
            form_check=TextFormCheck.of(form) if form_validator is not None else None,
            json_validator=_compiled(validators, root, content_path, content, JSON_TYPE)
            if quick
            else None,
        )
    return operations


def _compiled(
    validators: CachingValidatorsFactory,
    root: SchemaPath,
    content_path: SchemaPath,
    content: Mapping[str, Any],
    media_type: str,
) -> Any:
    """The jsonschema validator openapi-core runs on the body of ``media_type``, or None."""
    if "schema" not in content.get(media_type, {}):
        return None
    return validators.create(root, content_path / media_type / "schema").validator


# Each returns whether the schema takes the body as openapi-core would read it; False means
# only "ask openapi-core", which refuses or accepts what its own reading makes valid.


def _form_quickly_accepted(params: Mapping[str, str], operation: Operation) -> bool:
    """The form as openapi-core reads it: the schema's properties that were sent, as text."""
    if operation.form_validator is None or not params:
        return False  # an empty form is a missing body, with refusals of its own
    value = {name: params[name] for name in operation.form_fields if name in params}
    if operation.form_check is not None:
        return operation.form_check.accepts(value)
    return bool(operation.form_validator.is_valid(value))


def _json_quickly_accepted(body: bytes | None, operation: Operation) -> bool:
    if operation.json_validator is None or not body:
        return False
    try:
        value = strict_json(body)
    except BodyRefused:
        return False
    return bool(operation.json_validator.is_valid(value))


class RequestChecker:
    """Checks a request against its operation; built once per application."""

    def __init__(self, doc: Mapping[str, Any]) -> None:
        validators = CachingValidatorsFactory()
        config = Config(
            schema_validators_factory=validators,
            schema_casters_factory=SchemaCastersFactory(
                validators, oas31_schema_casters_factory.types_caster
            ),
            extra_media_type_deserializers={JSON_TYPE: strict_json},
        )
        self._openapi = OpenAPI.from_dict(dict(doc), config=config)
        self._operations = _operations(doc, validators)

    def refusal(self, path: str, httprequest: Request, params: Mapping[str, str]) -> str | None:
        """Why the request to ``path`` is refused (``"<field>: <problem>"``), or None."""
        operation = self._operations.get(path)
        if operation is None:
            return None
        sent_form = httprequest.mimetype in FORM_TYPES
        if operation.takes_form and (sent_form or not operation.takes_json):
            # The route reads the merged fields; check exactly those, whatever carried them.
            if _form_quickly_accepted(params, operation):
                return None
            checked = CheckedRequest(path, FORM_TYPE, urlencode(params).encode("ascii"))
        elif operation.takes_json and not sent_form:
            # The route reads the raw body as JSON whatever its declared type (front ends
            # send text/plain to spare a CORS preflight); only a form body is consumed.
            body = httprequest.get_data() or None
            if _json_quickly_accepted(body, operation):
                return None
            checked = CheckedRequest(path, JSON_TYPE, body)
        else:
            # A form body is consumed by the form parser: the route would read nothing.
            return f"body: must be sent as {JSON_TYPE}, not as a form"
        try:
            self._openapi.validate_request(checked)
        except MissingRequestBodyError:
            missing = operation.required_form_fields[:1] if operation.takes_form else ()
            return f"{missing[0] if missing else 'body'}: is required"
        except InvalidRequestBody as error:
            return _schema_refusal(error)
        except Exception as error:  # noqa: BLE001 - every other fault of the request
            return _body_refusal(error, operation)
        return None


def checker_for(doc: Mapping[str, Any]) -> RequestChecker:
    """The checker of ``doc``, built once per document in a process.

    Building one validates the whole document and compiles its validators, a quarter of a
    second; every application of the process serving the same routes shares it.
    """
    return _checker_of_text(json.dumps(doc, sort_keys=True))


@functools.lru_cache(maxsize=8)
def _checker_of_text(text: str) -> RequestChecker:
    return RequestChecker(json.loads(text))


def _causes(error: BaseException) -> Iterator[BaseException]:
    seen: BaseException | None = error
    while seen is not None:
        yield seen
        seen = seen.__cause__ or seen.__context__


def _body_refusal(error: Exception, operation: Operation) -> str:
    causes = list(_causes(error))
    for cause in causes:
        if isinstance(cause, BodyRefused):
            return f"body: {cause}"
    for cause in causes:
        if isinstance(cause, MediaTypeNotFound):
            wanted = JSON_TYPE if operation.takes_json else FORM_TYPE
            return f"body: must be sent as {wanted}"
        if isinstance(cause, MediaTypeDeserializeError):
            return "body: cannot be read"
    _logger.warning("request refused for an unexpected fault: %r", error)
    return f"request: {type(error).__name__}"


def _schema_refusal(error: InvalidRequestBody) -> str:
    cause = error.__cause__
    errors = list(cause.schema_errors) if isinstance(cause, InvalidSchemaValue) else []
    if not errors:
        return "body: does not match the API document"
    best = jsonschema.exceptions.best_match(errors)
    return f"{_field_name(best)}: {_problem(best)}"


def _field_name(error: jsonschema.exceptions.ValidationError) -> str:
    name = ""
    for part in error.absolute_path:
        name += f"[{part}]" if isinstance(part, int) else (f".{part}" if name else str(part))
    if error.validator == "required":
        missing = _missing_property(error)
        name = f"{name}.{missing}" if name else missing
    return name or "body"


def _missing_property(error: jsonschema.exceptions.ValidationError) -> str:
    present = error.instance if isinstance(error.instance, dict) else {}
    required = error.validator_value if isinstance(error.validator_value, list) else []
    return next((key for key in required if key not in present), "body")


def _problem(error: jsonschema.exceptions.ValidationError) -> str:
    kind = error.validator
    if isinstance(error.instance, NonFinite):
        return f"{error.instance} is not a finite number"
    if kind == "required":
        return "is required"
    if kind == "type":
        wanted = error.validator_value
        wanted = " or ".join(wanted) if isinstance(wanted, list) else wanted
        return f"must be of type {wanted}"
    if kind == "pattern":
        return PATTERN_PROBLEMS.get(error.validator_value, "is not in the expected form")
    if kind in ("minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"):
        return f"is out of range ({kind} {error.validator_value})"
    if kind in ("minLength", "maxLength", "minItems", "maxItems"):
        return f"has a wrong length ({kind} {error.validator_value})"
    if kind in ("const", "enum", "anyOf", "oneOf"):
        return "is not one of the accepted values"
    if kind == "additionalProperties":
        return "has fields the API does not know"
    return "does not match the API document"
