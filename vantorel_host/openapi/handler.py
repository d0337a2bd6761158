"""Serving the document at ``/api/openapi.json``."""

from __future__ import annotations

import functools
import json
from collections.abc import Iterable

import werkzeug.wrappers

from vantorel_host.openapi.document import document
from vantorel_host.web import http

OPENAPI_PATH = "/api/openapi.json"
SERVED_METHODS = ("GET", "HEAD", "POST")


@functools.lru_cache(maxsize=8)
def _encoded(routes: tuple[str, ...]) -> str:
    return json.dumps(document(routes), ensure_ascii=False)


def openapi_route(httprequest: werkzeug.wrappers.Request, routes: Iterable[str]) -> http.Response:
    """Serve the document of ``routes`` (GET, HEAD or POST); the application adds CORS."""
    if httprequest.method not in SERVED_METHODS:
        body = json.dumps({"code": 405, "message": "method not allowed"})
        return http.Response(
            body,
            status=405,
            content_type="application/json",
            headers={"Allow": ", ".join(SERVED_METHODS)},
        )
    return http.Response(
        _encoded(tuple(sorted(routes))),
        content_type="application/json; charset=utf-8",
    )
