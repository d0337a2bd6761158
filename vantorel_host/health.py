"""``GET /healthz``: whether this worker can serve, for load balancers and supervisors.

200 ``{"status": "pass"}`` when the database answers, 503 ``{"status": "fail"}`` otherwise.
It writes nothing: no API log entry, no record.
"""

from __future__ import annotations

import json
import logging
from collections.abc import Callable
from typing import Any

import werkzeug.wrappers

from vantorel_host.web import http

HEALTH_PATH = "/healthz"

_logger = logging.getLogger(__name__)


def _reply(status: int, body: dict[str, str], **headers: str) -> http.Response:
    return http.Response(
        json.dumps(body),
        status=status,
        content_type="application/json",
        headers={"Cache-Control": "no-store", **headers},
    )


def database_answers(db: Any) -> bool:
    try:
        with db.cursor() as cr:
            cr.execute("SELECT 1")
            return cr.fetchone() == (1,)
    except Exception as error:
        _logger.warning("health check: the database does not answer: %s", error)
        return False


def health_route(db: Any) -> Callable[[Any], Any]:
    def healthz(httprequest: werkzeug.wrappers.Request) -> http.Response:
        if httprequest.method not in ("GET", "HEAD"):
            return _reply(405, {"status": "fail"}, Allow="GET, HEAD")
        if database_answers(db):
            return _reply(200, {"status": "pass"})
        return _reply(503, {"status": "fail"})

    return healthz
