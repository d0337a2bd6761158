"""API log entries: what the front end sent, what outside services answered, what failed.

Entries are written after the request's own transaction has ended, in a transaction of their
own, so that the log of a request that failed and was rolled back is kept.
"""

from __future__ import annotations

import json
import logging
from typing import Any

import requests

from vantorel_host.redaction import redact, redact_text
from vantorel_host.web import http

_logger = logging.getLogger("vantorel_host.addon.api_log")

MAX_LOG_CHARS = 64 * 1024
# Entries that anyone may write without logging in are kept small: bytes of UTF-8, by role.
MAX_ENTRY_BYTES_BY_ROLE = {"前端异常": 4 * 1024}
MAX_ANONYMOUS_TITLE_BYTES = 256


def log_text(log: Any) -> str:
    """A readable text of anything a route logs: decoded JSON, a reply, an error, a text;
    with its secrets masked (tokens keep their last 4 characters)."""
    log = redact(log)
    if isinstance(log, str):
        text = log
    elif isinstance(log, BaseException):
        text = f"{type(log).__name__}: {log}"
    elif isinstance(log, requests.Response):
        text = f"HTTP {log.status_code} {log.url}\n{log.text}"
    else:
        try:
            text = json.dumps(log, ensure_ascii=False, default=str)
        except (TypeError, ValueError):
            text = repr(log)
    return redact_text(text[:MAX_LOG_CHARS])


def cut_to_bytes(text: str, limit: int) -> str:
    """The longest start of ``text`` whose UTF-8 form fits ``limit`` bytes."""
    return text.encode("utf-8")[:limit].decode("utf-8", errors="ignore")


def create_api_log(log_title: str = "", log_role: str = "", log: Any = None) -> None:
    """Record one API log entry, kept whatever becomes of the current request."""
    title = redact_text(str(log_title))
    vals = {"log_title": title, "log_role": str(log_role), "log": log_text(log)}
    limit = MAX_ENTRY_BYTES_BY_ROLE.get(vals["log_role"])
    if limit is not None:
        vals["log_title"] = cut_to_bytes(vals["log_title"], MAX_ANONYMOUS_TITLE_BYTES)
        vals["log"] = cut_to_bytes(vals["log"], limit - len(vals["log_title"].encode("utf-8")))
    _logger.info("%s [%s] %s", vals["log_title"], vals["log_role"], vals["log"][:500])
    if not http.has_request():
        return
    http.request.after_transaction.append(lambda env: env["api.log"].sudo().create(vals))
