"""The OpenAPI 3.1 document built from the routes' data."""

from __future__ import annotations

import importlib.metadata
import logging
from collections.abc import Iterable
from typing import Any

from vantorel_host.access import RATE_LIMITED_ROUTES, TEST_ROUTES
from vantorel_host.openapi.components import SCHEMAS
from vantorel_host.openapi.routes import ROUTES, TAGS, Route
from vantorel_host.openapi.schemas import Field, Schema, one_of, ref

_logger = logging.getLogger(__name__)

TITLE = "vantorel shop API"
VERSION = importlib.metadata.version("vantorel")

OVERVIEW = """\
The routes of the vantorel shop behind its WeChat front end. Every route takes POST only \
and answers HTTP 200 with a JSON body (non-ASCII characters as \\u escapes) whose `code` \
tells the outcome: 200 for success, 400 for a refusal; the WeChat Pay notifications \
answer "SUCCESS". Form fields may also come in the query string; a form field wins over \
a query field of the same name. JSON bodies are read raw: send them as application/json \
(UTF-8, standard JSON), not as a form. Cross-origin calls are allowed from the origins the \
server is set up with (VANTOREL_CORS_ORIGINS; by default any).

The order detail, payment check and pay result answer only the order's owner: they take the \
owner's `token`; anyone else's order is answered as an order that does not exist. \
post_front_error_log, post_user_login and post_exchange_coupon accept a limited number of \
requests per client address and minute; beyond it they answer HTTP 429. The test routes \
(marked `x-test-route`) are served only when the server enables them.

Every request is checked against its operation here before the route runs. A request that \
does not match (a missing or mistyped field, a body that is not JSON or not UTF-8, a text \
with a NUL character) is refused like any other refusal of this API: HTTP 200 with \
`{"code": 400, "message": "<field>: <problem>"}` (the InvalidRequest reply), and nothing \
is done. An unhandled error answers HTTP 500 and changes nothing."""

TEST_ROUTE_NOTE = (
    "Test route: it acts on the outside services for testing, and answers 404 unless the "
    "server runs with VANTOREL_ENABLE_TEST_ROUTES=1."
)
FORM_NOTE = "Each field may also be sent in the query string."
JSON_NOTE = (
    "Read raw as JSON whatever the declared type (application/json, or text/plain to spare "
    "a preflight); not as a form, which would be consumed."
)


def _form_schema(form: dict[str, Field]) -> Schema:
    return {
        "type": "object",
        "properties": {name: wanted.as_schema() for name, wanted in form.items()},
        "required": [name for name, wanted in form.items() if wanted.required],
    }


def _request_body(route: Route) -> Schema:
    content: Schema = {}
    if route.form:
        form = {"schema": _form_schema(route.form)}
        content["application/x-www-form-urlencoded"] = form
        content["multipart/form-data"] = form
    if route.body is not None:
        content["application/json"] = {"schema": route.body}
    # A body is required when some form field is, or when it is the only way in.
    form_required = any(wanted.required for wanted in route.form.values())
    required = form_required or (route.body is not None and not route.form)
    description = FORM_NOTE if route.form else JSON_NOTE
    return {"description": description, "required": required, "content": content}


def _operation(path: str, route: Route) -> Schema:
    operation: Schema = {
        "operationId": path.rsplit("/", 1)[-1],
        "tags": [route.controller],
        "summary": route.summary,
    }
    description = route.description
    if path in TEST_ROUTES:
        operation["x-test-route"] = True
        description = " ".join(filter(None, [TEST_ROUTE_NOTE, description]))
    if description:
        operation["description"] = description
    reply = route.reply
    if route.reads_input:
        operation["requestBody"] = _request_body(route)
        reply = one_of(reply, ref("InvalidRequest"))
    operation["responses"] = {
        "200": {
            "description": "The route's reply; code in the body tells the outcome.",
            "content": {"application/json": {"schema": reply}},
        },
        "500": {"$ref": "#/components/responses/InternalError"},
        "503": {"$ref": "#/components/responses/ServiceBusy"},
    }
    if path in RATE_LIMITED_ROUTES:
        operation["responses"]["429"] = {"$ref": "#/components/responses/TooManyRequests"}
    return {"post": operation}


def _error_response(description: str, schema: str, example: Schema, **headers: Any) -> Schema:
    response: Schema = {
        "description": description,
        "content": {"application/json": {"schema": ref(schema), "example": example}},
    }
    if headers:
        response["headers"] = headers
    return response


def document(routes: Iterable[str]) -> dict[str, Any]:
    """The OpenAPI 3.1 document of ``routes``, in the order of :data:`ROUTES`.

    A route that :data:`ROUTES` does not describe is left out (and logged): the document
    never claims a shape it does not know.
    """
    served = set(routes)
    for path in sorted(served - ROUTES.keys()):
        _logger.warning("route %s has no OpenAPI description", path)
    paths = {path: _operation(path, route) for path, route in ROUTES.items() if path in served}
    return {
        "openapi": "3.1.0",
        "info": {"title": TITLE, "version": VERSION, "description": OVERVIEW},
        "servers": [{"url": "/", "description": "this host"}],
        "tags": TAGS,
        "paths": paths,
        "components": {
            "schemas": SCHEMAS,
            "responses": {
                "InternalError": _error_response(
                    "Unhandled error; the traceback goes to the server log only.",
                    "InternalError",
                    {"code": 500, "message": "internal server error"},
                ),
                "TooManyRequests": _error_response(
                    "Too many requests from this client address in this minute (a setting); "
                    "nothing was done. Retry after the given seconds.",
                    "TooManyRequests",
                    {"code": 429, "message": "请求过于频繁，请稍后再试"},
                    **{"Retry-After": {"schema": {"type": "integer"}}},
                ),
                "ServiceBusy": _error_response(
                    "Repeated transaction conflicts (PostgreSQL); retry the request.",
                    "ServiceBusy",
                    {"code": 503, "message": "service busy, please retry"},
                    **{"Retry-After": {"schema": {"type": "integer"}}},
                ),
            },
        },
    }
