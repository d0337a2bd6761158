"""The part of Odoo 16's ``odoo.http`` that controllers see.

Controllers are written against these names exactly as against Odoo's:

- :class:`Controller`, the base class of every controller class;
- :func:`route`, the decorator that makes a method an HTTP endpoint;
- :class:`Response`, the reply a handler returns;
- :data:`request`, the current request: ``request.httprequest`` (the werkzeug request,
  whose ``data`` is the raw body), ``request.env`` (the records of this request's
  transaction) and any attribute that a handler or a decorator puts on it.
"""

from __future__ import annotations

import contextvars
import functools
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import TYPE_CHECKING, Any

import werkzeug.local
import werkzeug.wrappers

ROUTING_DEFAULTS = {"type": "http", "auth": "user", "methods": None, "cors": None, "csrf": True}


class Controller:
    """Base class of the controller classes; the application collects their routed methods."""


def route(route: str | list[str] | None = None, **routing: Any) -> Callable:
    """Declare a controller method as the endpoint of one or more URL paths.

    As in Odoo, the routing options (``auth``, ``cors``, ``csrf``, ``methods``, ``type``)
    are kept on the wrapper as ``original_routing``; a decorator written above ``route``
    that uses :func:`functools.wraps` keeps them visible to the application.
    """
    if route:
        routing["routes"] = route if isinstance(route, list) else [route]

    def decorator(endpoint: Callable) -> Callable:
        @functools.wraps(endpoint)
        def route_wrapper(self: Controller, *args: Any, **params: Any) -> Any:
            return endpoint(self, *args, **params)

        wrapper: Any = route_wrapper
        wrapper.original_routing = {**ROUTING_DEFAULTS, **routing}
        wrapper.original_endpoint = endpoint
        return route_wrapper

    return decorator


class Response(werkzeug.wrappers.Response):
    """A werkzeug response whose default mimetype is text/html, as in Odoo."""

    default_mimetype = "text/html"


class Request:
    """The current request as handlers see it.

    Handlers and decorators may set attributes of their own on it (``tuk_user_id``).
    """

    def __init__(self, httprequest: werkzeug.wrappers.Request, env: Any = None) -> None:
        self.httprequest = httprequest
        self.env = env
        self.params: dict[str, str] = {}
        # Callbacks run after this request's transaction ends, committed or not, in a
        # transaction of their own (API log entries must survive a rolled-back request).
        self.after_transaction: list[Callable[[Any], None]] = []

    if TYPE_CHECKING:
        # attributes that handlers and decorators add
        def __getattr__(self, name: str) -> Any: ...
        def __setattr__(self, name: str, value: Any) -> None: ...


_current_request: contextvars.ContextVar[Request] = contextvars.ContextVar("request")


# Proxying the context variable itself spares a call of ours per ``request.`` look-up.
request: Request = werkzeug.local.LocalProxy(  # type: ignore[assignment]
    _current_request, unbound_message="request not bound: no HTTP request is being served"
)


@contextmanager
def bound_request(req: Request) -> Iterator[Request]:
    """Make ``req`` the current request of this thread for the duration of the block."""
    token = _current_request.set(req)
    try:
        yield req
    finally:
        _current_request.reset(token)


def has_request() -> bool:
    return _current_request.get(None) is not None
