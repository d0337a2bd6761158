"""Log lines of the server: plain text or JSON, one line per record, never colour codes.

Every line carries the process id, so that the lines of several workers can be told apart.
The access line of a request (method, path, status, time) is written by the server once
per request, on the logger ``vantorel_host.access``. Secrets are masked in every line
(``vantorel_host.redaction``).
"""

from __future__ import annotations

import datetime
import io
import json
import logging
import sys
import threading
from typing import Any

from vantorel_host.redaction import install_log_redaction, redact_text

LOG_LEVELS = ("debug", "info", "warning", "error", "critical")
LOG_FORMATS = ("text", "json")
ACCESS_LOGGER = "vantorel_host.access"
PRINTED_LOGGER = "vantorel_host.printed"

# attributes every LogRecord has; anything else was passed with ``extra=`` and goes to JSON
_STANDARD_ATTRIBUTES = frozenset(vars(logging.LogRecord("", 0, "", 0, "", None, None))) | {
    "message",
    "asctime",
    "taskName",
}


def _timestamp(record: logging.LogRecord) -> str:
    moment = datetime.datetime.fromtimestamp(record.created, datetime.UTC)
    return moment.isoformat(timespec="milliseconds").replace("+00:00", "Z")


def _traceback(formatter: logging.Formatter, record: logging.LogRecord) -> str:
    """The record's traceback: the masked text made with the record, when there is one."""
    if record.exc_text or not record.exc_info:
        return record.exc_text or ""
    return formatter.formatException(record.exc_info)


class TextFormatter(logging.Formatter):
    """``2026-12-13T00:30:00.000Z 1234 INFO vantorel_host.access: POST /api/x 200 12ms``."""

    def format(self, record: logging.LogRecord) -> str:
        line = (
            f"{_timestamp(record)} {record.process} {record.levelname} "
            f"{record.name}: {record.getMessage()}"
        )
        if record.exc_info:
            line += "\n" + _traceback(self, record)
        return redact_text(line)


class JsonFormatter(logging.Formatter):
    """One JSON object per line, with the fields given as ``extra=`` at the top level."""

    def format(self, record: logging.LogRecord) -> str:
        entry: dict[str, Any] = {
            "time": _timestamp(record),
            "level": record.levelname.lower(),
            "pid": record.process,
            "logger": record.name,
            "message": record.getMessage(),
        }
        for key, value in vars(record).items():
            if key not in _STANDARD_ATTRIBUTES and not key.startswith("_"):
                entry[key] = value
        if record.exc_info:
            entry["exception"] = _traceback(self, record)
        return redact_text(json.dumps(entry, ensure_ascii=False, default=str))


def configure_logging(level: str = "info", log_format: str = "text") -> None:
    """Send every log record to standard error, one line each, in ``log_format``."""
    if level not in LOG_LEVELS:
        raise ValueError(f"log level {level!r}: use one of {', '.join(LOG_LEVELS)}")
    if log_format not in LOG_FORMATS:
        raise ValueError(f"log format {log_format!r}: use one of {', '.join(LOG_FORMATS)}")
    install_log_redaction()
    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(JsonFormatter() if log_format == "json" else TextFormatter())
    root = logging.getLogger()
    for old in list(root.handlers):
        root.removeHandler(old)
    root.addHandler(handler)
    root.setLevel(level.upper())
    # werkzeug's own request lines (with colour codes) would double ours
    logging.getLogger("werkzeug").setLevel(logging.WARNING)


class PrintedLines(io.TextIOBase):
    """Standard output as log records: each line that code prints (the controllers print
    diagnostics) becomes one INFO record of ``PRINTED_LOGGER``, so that JSON logs stay JSON
    and printed text is masked like every other line. A line is kept per thread until its
    line feed comes."""

    def __init__(self, logger: logging.Logger) -> None:
        self._logger = logger
        self._pending = threading.local()

    def writable(self) -> bool:
        return True

    def write(self, text: str) -> int:
        *lines, rest = (getattr(self._pending, "text", "") + text).split("\n")
        self._pending.text = rest
        for line in lines:
            self._logger.info("%s", line)
        return len(text)


def print_to_log() -> None:
    """Send what is printed to the log (serving with JSON logs)."""
    sys.stdout = PrintedLines(logging.getLogger(PRINTED_LOGGER))


def log_access(method: str, path: str, status: int, duration_ms: float) -> None:
    """The one access line of a request."""
    logging.getLogger(ACCESS_LOGGER).info(
        "%s %s %s %.0fms",
        method,
        path,
        status,
        duration_ms,
        extra={
            "method": method,
            "path": path,
            "status": status,
            "duration_ms": round(duration_ms, 1),
        },
    )
