"""Secrets kept out of logs: masking of structures, URLs and texts, where logs are written.

User tokens are shown by their last four characters (enough to tell two users apart in a
log); app secrets, API keys, access tokens, tickets, the APIv3 key and private keys are
replaced whole. Values are recognised by the name they travel under (``secret=...`` in a
URL, ``"access_token": "..."`` in JSON, ``'token': '...'`` in a Python repr, a key of a
dict), PEM private keys by their armour, and the configured keys by their value
(:func:`register_secret`).

:func:`install_log_redaction` masks every log record of the process when it is made, its
message and its traceback, whichever library logs it.
"""

from __future__ import annotations

import logging
import re
import threading
from collections.abc import Mapping
from typing import Any

MASK = "***"
TOKEN_KEYS = frozenset({"token"})
SECRET_KEYS = frozenset(
    {
        "secret",
        "appsecret",
        "app_secret",
        "key",
        "api_key",
        "apikey",
        "apiv3_key",
        "private_key",
        "access_token",
        "refresh_token",
        "ticket",
        "jsapi_ticket",
        "password",
    }
)
_NAMES = "|".join(sorted(TOKEN_KEYS | SECRET_KEYS, key=len, reverse=True))
# name=value in a URL, a form or a message; the name not preceded by a word character, so
# that "access_token=" is not read as "token="
_PAIR = re.compile(rf"(?<![\w-])({_NAMES})=([^&\s\"'#<>,;)\]}}]*)", re.IGNORECASE)
_JSON_PAIR = re.compile(rf'"({_NAMES})"(\s*:\s*)"((?:[^"\\]|\\.)*)"', re.IGNORECASE)
_REPR_PAIR = re.compile(rf"'({_NAMES})'(\s*:\s*)'((?:[^'\\]|\\.)*)'", re.IGNORECASE)
_PEM = re.compile(r"-----BEGIN ([A-Z ]*)PRIVATE KEY-----.*?-----END \1PRIVATE KEY-----", re.DOTALL)
MIN_REGISTERED_LENGTH = 8
# Every name above contains one of these: a text without any of them, compared as the
# patterns compare (ignoring case, where a dotless i matches i), has no pair to mask, and
# the three scans of a long reply (a menu of thousands of dishes) are spared.
_NAME_CORES = ("token", "secret", "key", "ticket", "password")
assert all(any(core in name for core in _NAME_CORES) for name in TOKEN_KEYS | SECRET_KEYS)

_known_lock = threading.Lock()
_known: frozenset[str] = frozenset()


def register_secret(value: str | None) -> None:
    """Mask ``value`` wherever it appears in a log, whatever name it travels under."""
    global _known
    if not value or len(value) < MIN_REGISTERED_LENGTH:
        return
    with _known_lock:
        _known = _known | {value}


def mask_value(name: str, value: Any) -> str:
    """The masked form of ``value`` sent under ``name`` (a token keeps its last 4)."""
    text = "" if value is None else str(value)
    if not text or text.startswith(MASK):  # empty, or masked already
        return text
    if name.lower() in TOKEN_KEYS and len(text) >= 12:
        return MASK + text[-4:]
    return MASK


def is_secret_name(name: Any) -> bool:
    return isinstance(name, str) and name.lower() in TOKEN_KEYS | SECRET_KEYS


def redact_text(text: str) -> str:
    """``text`` with every recognised secret masked."""
    if not text:
        return text
    text = _PEM.sub(f"-----{MASK} PRIVATE KEY-----", text)
    for value in _known:
        if value in text:
            text = text.replace(value, MASK)
    folded = text.casefold().replace("\u0131", "i")
    if not any(core in folded for core in _NAME_CORES):
        return text
    text = _PAIR.sub(lambda m: f"{m[1]}={mask_value(m[1], m[2])}", text)
    text = _JSON_PAIR.sub(lambda m: f'"{m[1]}"{m[2]}"{mask_value(m[1], m[3])}"', text)
    return _REPR_PAIR.sub(lambda m: f"'{m[1]}'{m[2]}'{mask_value(m[1], m[3])}'", text)


def redact(value: Any) -> Any:
    """A copy of a structure (dicts, lists, texts) with its secrets masked."""
    if isinstance(value, str):
        return redact_text(value)
    if isinstance(value, Mapping):
        return {
            key: mask_value(key, item)
            if is_secret_name(key) and isinstance(item, str | int | float)
            else redact(item)
            for key, item in value.items()
        }
    if isinstance(value, list | tuple):
        return [redact(item) for item in value]
    return value


# -- logging ------------------------------------------------------------------------------------

_install_lock = threading.Lock()
_installed = False


def _redact_record(record: logging.LogRecord) -> None:
    try:
        message = record.getMessage()
    except Exception:  # a malformed call: let logging report it as usual
        return
    masked = redact_text(message)
    if masked != message:
        record.msg, record.args = masked, None
    if record.exc_info and record.exc_info[0] is not None and not record.exc_text:
        # Formatters print exc_text when it is set, instead of formatting exc_info again.
        record.exc_text = redact_text(logging.Formatter().formatException(record.exc_info))
    if record.stack_info:
        record.stack_info = redact_text(record.stack_info)


def install_log_redaction() -> None:
    """Mask secrets in every log record made from now on in this process (idempotent)."""
    global _installed
    with _install_lock:
        if _installed:
            return
        make_record = logging.getLogRecordFactory()

        def redacting_factory(*args: Any, **kwargs: Any) -> logging.LogRecord:
            record = make_record(*args, **kwargs)
            _redact_record(record)
            return record

        logging.setLogRecordFactory(redacting_factory)
        _installed = True
