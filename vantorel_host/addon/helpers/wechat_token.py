"""The WeChat Official Account access token: fetched once, shared by every server process.

WeChat grants a few thousand tokens a day and each lasts two hours, so the token is kept in
the database (``wechat.access.token``, one row per app) and in each process's memory, and
fetched again only when it is about to expire or when WeChat answers that it is invalid or
expired (errcode 40001, 40014, 42001; also after the app secret was reset).

Every helper that calls the Official Account goes through ``call_with_access_token``.
"""

from __future__ import annotations

import datetime
import logging
import threading
from collections.abc import Callable
from typing import TypeVar

from vantorel_host.addon import services
from vantorel_host.addon.clients import ServiceRefused
from vantorel_host.web import http
from vantorel_host.web.orm import Environment

_logger = logging.getLogger(__name__)

INVALID_TOKEN_CODES = frozenset({40001, 40014, 42001})
# a token is renewed this long before WeChat says it expires
RENEW_BEFORE = datetime.timedelta(minutes=5)

T = TypeVar("T")

_lock = threading.Lock()
# (database URL, appid) -> (token, expiry): a process may serve several databases in tests
_memory: dict[tuple[str, str], tuple[str, datetime.datetime]] = {}


def _utcnow() -> datetime.datetime:
    return datetime.datetime.now(datetime.UTC).replace(tzinfo=None)


def forget_cached_tokens() -> None:
    """Empty this process's memory of tokens (the database keeps them)."""
    with _lock:
        _memory.clear()


def access_token(env: Environment, appid: str, secret: str, stale: str | None = None) -> str:
    """A valid access token of the app; ``stale`` names one WeChat has just refused."""
    now = _utcnow()
    key = (env.cr.database.url, appid)
    with _lock:
        remembered = _memory.get(key)
    if remembered and remembered[0] != stale and remembered[1] > now:
        return remembered[0]
    row = env["wechat.access.token"].sudo().search([("appid", "=", appid)], limit=1)
    if row and row.token and row.token != stale and row.expires_at and row.expires_at > now:
        with _lock:
            _memory[key] = (row.token, row.expires_at)
        return row.token
    fresh = services.wechat(services.settings_of(env)).access_token(appid, secret)
    lifetime = datetime.timedelta(seconds=fresh.expires_in)
    expires_at = now + max(lifetime - RENEW_BEFORE, lifetime / 2)
    with _lock:
        _memory[key] = (fresh.token, expires_at)
    _logger.info("WeChat access token of %s renewed, valid until %s UTC", appid, expires_at)
    _store(env, appid, fresh.token, expires_at)
    return fresh.token


def call_with_access_token(
    env: Environment, appid: str, secret: str, call: Callable[[str], T]
) -> T:
    """``call(token)``; when WeChat refuses the token as invalid or expired, renew it once."""
    token = access_token(env, appid, secret)
    try:
        return call(token)
    except ServiceRefused as refusal:
        if refusal.code not in INVALID_TOKEN_CODES:
            raise
        _logger.info("WeChat refused the access token of %s (%s); renewing", appid, refusal.code)
        return call(access_token(env, appid, secret, stale=token))


def _store(env: Environment, appid: str, token: str, expires_at: datetime.datetime) -> None:
    """Share the token through the database, outside the caller's transaction.

    Within a request, after its transaction (a conflict on this row must not retry the
    request, which may have sent messages); elsewhere, in a transaction of its own.
    """

    def write(target: Environment) -> None:
        try:
            with target.cr.savepoint():
                tokens = target["wechat.access.token"].sudo()
                row = tokens.search([("appid", "=", appid)], limit=1)
                values = {"token": token, "expires_at": expires_at}
                if row:
                    row.write(values)
                else:
                    tokens.create({"appid": appid, **values})
                target.flush_all()
        except Exception as error:  # another process stored one meanwhile: theirs is as good
            _logger.info("WeChat access token of %s not shared: %s", appid, error)

    if http.has_request():
        http.request.after_transaction.append(write)
        return
    with env.cr.database.cursor() as cr:
        write(Environment(cr, env.registry, env.settings))
