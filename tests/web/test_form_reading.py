"""The host reads a url-encoded form itself; what it reads must be what werkzeug reads.

Each body is read by both, in the orders a route may use (the form first, or the raw body
first), and everything a route can see of the request is compared.
"""

from __future__ import annotations

import io
from typing import Any

import pytest
import werkzeug.exceptions
from werkzeug.test import EnvironBuilder
from werkzeug.wrappers import Request

from vantorel_host.web.app import MAX_BODY_BYTES, ShopRequest

FORM = "application/x-www-form-urlencoded"
BODIES = [
    b"token=bench-token",
    b"a=1&a=2&b=&c",
    b"name=%E5%BA%97+%E9%93%BA&x=%zz&y=%",
    b"bad=%FF%FE&ok=1",
    b"\xff\xfe=raw",  # not UTF-8: werkzeug reads no form at all
    b"",
    b"a=1;b=2&&=&==",
    b"k=" + b"v" * 5000,
]
CONTENT_TYPES = [FORM, FORM + "; charset=utf-8", "application/x-www-form-urlencoded ", "text/plain"]


def environ(body: bytes, content_type: str, **extra: Any) -> dict:
    built = EnvironBuilder(method="POST", path="/api/x", data=body, content_type=content_type)
    env = built.get_environ()
    env.update(extra)
    return env


def seen(request: Request, body_first: bool) -> Any:
    """Everything a route can see of the body, read in a route's order."""
    try:
        if body_first:
            data = request.get_data()
            return data, request.form.to_dict(flat=False), dict(request.files), request.data
        form = request.form.to_dict(flat=False)
        return form, dict(request.files), request.get_data(), request.stream.read()
    except werkzeug.exceptions.HTTPException as error:
        return type(error)


@pytest.mark.parametrize("content_type", CONTENT_TYPES)
@pytest.mark.parametrize("body", BODIES)
@pytest.mark.parametrize("body_first", [False, True])
def test_forms_are_read_as_werkzeug_reads_them(body, content_type, body_first):
    ours = ShopRequest(environ(body, content_type))
    theirs = Request(environ(body, content_type))
    assert seen(ours, body_first) == seen(theirs, body_first)


@pytest.mark.parametrize(
    "extra",
    [
        {"wsgi.input_terminated": True},  # as gunicorn sends it
        {"CONTENT_LENGTH": "5"},  # a body longer than announced
        {"CONTENT_LENGTH": "400"},  # a client gone before the end of its body
        {"CONTENT_LENGTH": str(MAX_BODY_BYTES + 1)},
        {"HTTP_TRANSFER_ENCODING": "chunked", "wsgi.input_terminated": True},
    ],
)
def test_limits_and_streams_are_kept_as_werkzeug_keeps_them(extra):
    body = b"token=t&name=" + b"n" * 40
    results = []
    for cls in (ShopRequest, Request):
        env = environ(body, FORM, **extra)
        env["wsgi.input"] = io.BytesIO(body)
        request = cls(env)
        request.max_content_length = MAX_BODY_BYTES
        results.append(seen(request, body_first=False))
    assert results[0] == results[1]
