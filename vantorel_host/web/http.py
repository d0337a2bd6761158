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
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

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


UNBOUND = "request not bound: no HTTP request is being served"


class _CurrentRequest:
    """The request of the running context, attribute by attribute, as werkzeug's LocalProxy
    gives it; handlers read ``request.env`` over and over, and this costs one call a read."""

    __slots__ = ()

    def __getattr__(self, name: str) -> Any:
        try:
            current = _current_request.get()
        except LookupError:
            raise RuntimeError(UNBOUND) from None
        return getattr(current, name)

    def __setattr__(self, name: str, value: Any) -> None:
        setattr(_current(), name, value)

    def __delattr__(self, name: str) -> None:
        delattr(_current(), name)

    def __bool__(self) -> bool:
        return has_request()

    def __repr__(self) -> str:
        current = _current_request.get(None)
        return "<request unbound>" if current is None else repr(current)


def _current() -> Request:
    try:
        return _current_request.get()
    except LookupError:
        raise RuntimeError(UNBOUND) from None


request: Request = _CurrentRequest()  # type: ignore[assignment]


class bound_request:  # noqa: N801 - used as the function it replaced, in a with statement
    """Make ``req`` the current request of this thread for the duration of the block."""

    __slots__ = ("_req", "_token")

    def __init__(self, req: Request) -> None:
        self._req = req

    def __enter__(self) -> Request:
        self._token = _current_request.set(self._req)
        return self._req

    def __exit__(self, *exc_info: object) -> None:
        _current_request.reset(self._token)


def has_request() -> bool:
    return _current_request.get(None) is not None
