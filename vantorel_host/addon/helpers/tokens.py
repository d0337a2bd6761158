"""User tokens: issued at the first WeChat login, checked on the routes that need a user."""

from __future__ import annotations

import functools
import json
import secrets
from collections.abc import Callable
from typing import Any

from vantorel_host.web import http
from vantorel_host.web.orm import Cursor, Environment, IntegrityError, retrying

NOT_LOGGED_IN = "用户未登录"


def generate_token() -> str:
    """A new unguessable user token (256 bits, URL-safe)."""
    return secrets.token_urlsafe(32)


def login_user(openid: str, unionid: Any = False, name: Any = False) -> str:
    """The token of the WeChat user ``openid``: its user's, the user made (with ``name`` and
    ``unionid``) at the first login, and a token given to a user that has none.

    This runs in a transaction of its own, committed at once and run again on a conflict,
    not in the request's: two first logins of one WeChat user at once (two tabs) then make
    one user and answer its one token, and a conflict never runs the whole request again,
    which would exchange its single-use WeChat code a second time.
    """
    env = http.request.env

    def find_or_make(cr: Cursor) -> str:
        users = Environment(cr, env.registry, env.settings)["tuk.user"].sudo()
        user = users.search([("openid", "=", openid)], limit=1)
        if not user:
            token = generate_token()
            users.create({"name": name, "openid": openid, "unionid": unionid, "token": token})
            return token
        if not user.token:
            user.token = generate_token()
        return user.token

    try:
        return retrying(env.cr.database, find_or_make)
    except IntegrityError:
        # PostgreSQL: the other login's user was committed while this one inserted its own
        return retrying(env.cr.database, find_or_make)


def request_token(post: dict[str, Any]) -> str | None:
    """The token a request carries: the form field, else the ``token`` key of a JSON body."""
    token = post.get("token")
    if token is None:
        try:
            body = json.loads(http.request.httprequest.data or b"null")
        except ValueError:
            body = None
        if isinstance(body, dict):
            token = body.get("token")
    return token if isinstance(token, str) and token else None


def find_user(token: str | None) -> Any:
    """The ``tuk.user`` holding ``token``; an empty recordset when there is none."""
    users = http.request.env["tuk.user"].sudo()
    return users.search([("token", "=", token)], limit=1) if token else users


def not_logged_in() -> http.Response:
    body = json.dumps({"code": 400, "message": NOT_LOGGED_IN})
    return http.Response(body, content_type="application/json")


def validate_token(func: Callable) -> Callable:
    """Let a routed call through only for a known token, with ``request.tuk_user_id`` set."""

    @functools.wraps(func)
    def wrapper(self: Any, *args: Any, **post: Any) -> Any:
        user = find_user(request_token(post))
        if not user:
            return not_logged_in()
        http.request.tuk_user_id = user
        return func(self, *args, **post)

    return wrapper
