"""The WSGI application: a route table built from controller classes, one transaction per request.

Dispatch follows Odoo 16 for what the controllers rely on: handler keyword arguments from
the query string and then the form body (a later source wins, a repeated key gives its first
value), the raw body at ``request.httprequest.data``, ``methods`` answered with 405 and an
``Allow`` header, ``cors`` answered with its headers and an OPTIONS preflight that does not
reach the handler, and a whole-request retry on a serialisation conflict.  An unhandled error
rolls the transaction back, logs the traceback and answers a JSON 500 naming no internals.
"""

from __future__ import annotations

import functools
import json
import logging
import urllib.parse
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Any

import werkzeug.exceptions
import werkzeug.routing
import werkzeug.wrappers
from werkzeug.middleware.proxy_fix import ProxyFix

from vantorel_host.web import http
from vantorel_host.web.orm import (
    Environment,
    InvalidText,
    Registry,
    TransactionConflict,
    retrying,
)
from vantorel_host.web.ratelimit import RateLimiter

_logger = logging.getLogger(__name__)

PREFLIGHT_HEADERS = "Origin, X-Requested-With, Content-Type, Accept, Authorization"
MAX_BODY_BYTES = 1 << 20
TOO_MANY_REQUESTS = "请求过于频繁，请稍后再试"
FORM_CONTENT_TYPE = "application/x-www-form-urlencoded"


@dataclass(frozen=True)
class Endpoint:
    controller: http.Controller
    method: Callable[..., Any]
    routing: dict[str, Any]

    @property
    def name(self) -> str:
        return f"{type(self.controller).__name__}.{self.method.__name__}"


def collect_endpoints(controller_classes: Iterable[type[http.Controller]]) -> dict[str, Endpoint]:
    """Map each routed path of the given controller classes to its endpoint."""
    endpoints: dict[str, Endpoint] = {}
    for cls in controller_classes:
        instance = cls()
        for attr in dir(cls):
            member = getattr(instance, attr)
            routing = getattr(member, "original_routing", None)
            if not callable(member) or routing is None:
                continue
            for path in routing.get("routes", []):
                if path in endpoints:
                    raise ValueError(f"route {path} is declared twice ({endpoints[path].name})")
                endpoints[path] = Endpoint(instance, member, routing)
    return endpoints


def json_reply(status: int, message: str, **headers: str) -> http.Response:
    body = json.dumps({"code": status, "message": message})
    return http.Response(body, status=status, content_type="application/json", headers=headers)


def refused(message: str) -> http.Response:
    """A request refused before its route ran: HTTP 200 like every refusal of the API."""
    body = json.dumps({"code": 400, "message": message})
    return http.Response(body, content_type="application/json")


class ShopRequest(werkzeug.wrappers.Request):
    """werkzeug's request, reading a plain url-encoded form without building a form parser
    for it: the same stream, the same decoding and splitting, the same refusal of a body
    that is not UTF-8 (an empty form).  Any other body goes to werkzeug's parser."""

    def _load_form_data(self) -> None:
        d = self.__dict__
        if "form" in d:
            return
        if self.environ.get("CONTENT_TYPE") != FORM_CONTENT_TYPE \
                or getattr(self, "_cached_data", None) is not None:
            super()._load_form_data()
            return
        stream = self.stream
        try:
            items = urllib.parse.parse_qsl(
                stream.read().decode(), keep_blank_values=True, errors="werkzeug.url_quote"
            )
        except ValueError:
            items = []
        storage = self.parameter_storage_class
        d["stream"], d["form"], d["files"] = stream, storage(items), storage()


def request_params(httprequest: werkzeug.wrappers.Request) -> dict[str, str]:
    """The handler's keyword arguments: query fields, then form fields (a later source wins,
    a repeated key gives its first value). A multipart part without a name is no field."""
    # no query string, no query fields: its parser is not needed
    query = httprequest.args.to_dict() if httprequest.environ.get("QUERY_STRING") else {}
    fields = {**query, **httprequest.form.to_dict()}
    return {name: value for name, value in fields.items() if isinstance(name, str)}


# Checks a request to a routed path before its route runs: the refusal text, or None.
RequestCheck = Callable[[str, werkzeug.wrappers.Request, dict[str, str]], "str | None"]


@functools.lru_cache(maxsize=16)
def path_map(paths: tuple[str, ...]) -> werkzeug.routing.Map:
    """The URL map of ``paths``, each its own endpoint, built once per set of paths.

    A map compiles a URL builder for every rule; it holds only the paths, so every
    application serving the same ones shares it.
    """
    return werkzeug.routing.Map([werkzeug.routing.Rule(path, endpoint=path) for path in paths])


class Application:
    """WSGI application serving the routes of ``controller_classes`` on database ``db``.

    Access policy: ``hidden_routes`` are not served (404, as an unknown path);
    ``rate_limits`` maps a route to the requests it accepts per minute and client address
    (beyond: 429); ``allowed_origins`` are the origins a browser may call from (``"*"``:
    any), in place of the routes' own ``cors`` value; with ``proxy_mode`` the client
    address, scheme and host come from the reverse proxy's ``X-Forwarded-*`` headers.
    """

    def __init__(
        self,
        db: Any,
        registry: Registry,
        controller_classes: Iterable[type[http.Controller]],
        extra_routes: dict[str, Callable[[werkzeug.wrappers.Request], http.Response]] | None = None,
        mounts: dict[str, Callable[..., Iterable[bytes]]] | None = None,
        check_request: RequestCheck | None = None,
        settings: Any = None,
        *,
        hidden_routes: Iterable[str] = (),
        rate_limits: dict[str, int] | None = None,
        allowed_origins: Iterable[str] = ("*",),
        proxy_mode: bool = False,
    ) -> None:
        self.db = db
        self.registry = registry
        # Handed to every request's environment (``request.env.settings``).
        self.settings = settings
        hidden = set(hidden_routes)
        self.endpoints = {
            path: endpoint
            for path, endpoint in collect_endpoints(controller_classes).items()
            if path not in hidden
        }
        self.extra_routes = dict(extra_routes or {})
        self.check_request = check_request
        # WSGI apps of their own under a path prefix (the back office at /admin).
        self.mounts = dict(mounts or {})
        self.rate_limits = dict(rate_limits or {})
        self.rate_limiter = RateLimiter(db)
        self.allowed_origins = tuple(allowed_origins)
        # Odoo's proxy mode: trust the one proxy in front of us for the client's address.
        self._wsgi = ProxyFix(self._serve, x_for=1, x_proto=1, x_host=1) if proxy_mode else None
        self.url_map = path_map((*self.endpoints, *self.extra_routes))
        # Paths without converters are matched by the URL map only when they are the request
        # path itself: a dict answers those without binding the map for every request.
        self._exact_paths = {
            rule.rule: rule.endpoint for rule in self.url_map.iter_rules() if rule.is_leaf
            and not rule.arguments
        }

    @property
    def routes(self) -> list[str]:
        return sorted(self.endpoints)

    def __call__(self, environ: dict, start_response: Callable) -> Iterable[bytes]:
        if self._wsgi is not None:
            return self._wsgi(environ, start_response)
        return self._serve(environ, start_response)

    def _serve(self, environ: dict, start_response: Callable) -> Iterable[bytes]:
        path = environ.get("PATH_INFO", "")
        for prefix, mounted in self.mounts.items():
            if path == prefix or path.startswith(prefix + "/"):
                script_name = environ.get("SCRIPT_NAME", "") + prefix
                inner = {**environ, "SCRIPT_NAME": script_name, "PATH_INFO": path[len(prefix) :]}
                return mounted(inner, start_response)
        httprequest = ShopRequest(environ)
        httprequest.max_content_length = MAX_BODY_BYTES
        # the access line is the server's (vantorel_host.serving), one per request
        response = self.dispatch(httprequest)
        return response(environ, start_response)

    def dispatch(self, httprequest: werkzeug.wrappers.Request) -> werkzeug.wrappers.Response:
        environ = httprequest.environ
        path = None
        if environ.get("wsgi.url_scheme") in ("http", "https"):  # not a websocket
            path = self._exact_paths.get(environ.get("PATH_INFO", ""))
        if path is None:
            adapter = self.url_map.bind_to_environ(httprequest.environ)
            try:
                path, _ = adapter.match(method=None)
            except werkzeug.exceptions.NotFound:
                return json_reply(404, "not found")
            except werkzeug.exceptions.HTTPException as error:
                return json_reply(error.code or 400, error.name)
        if path in self.extra_routes:
            response: werkzeug.wrappers.Response = self.extra_routes[path](httprequest)
            self._add_cors_headers(httprequest, response, None)
            return response
        endpoint = self.endpoints[path]
        response = self._dispatch_endpoint(path, endpoint, httprequest)
        if endpoint.routing.get("cors"):
            methods = endpoint.routing.get("methods") or ["GET", "POST"]
            self._add_cors_headers(httprequest, response, methods)
        return response

    def _add_cors_headers(
        self,
        httprequest: werkzeug.wrappers.Request,
        response: werkzeug.wrappers.Response,
        methods: list[str] | None,
    ) -> None:
        """Allow the caller's origin when the settings do; otherwise send no CORS header."""
        if "*" in self.allowed_origins:
            origin = "*"
        else:
            origin = (httprequest.headers.get("Origin") or "").rstrip("/")
            response.vary.add("Origin")
            if origin not in self.allowed_origins:
                return
        response.headers["Access-Control-Allow-Origin"] = origin
        if methods:
            response.headers["Access-Control-Allow-Methods"] = ", ".join(methods)

    def _over_rate_limit(self, path: str, httprequest: werkzeug.wrappers.Request) -> bool:
        limit = self.rate_limits.get(path)
        if not limit:
            return False
        address = httprequest.remote_addr or "unknown"
        try:
            return not self.rate_limiter.allow(path, address, limit)
        except Exception:
            # A counter that cannot be written must not take the route down with it.
            _logger.exception("%s: the request limit could not be counted", path)
            return False

    def _dispatch_endpoint(
        self, path: str, endpoint: Endpoint, httprequest: werkzeug.wrappers.Request
    ) -> werkzeug.wrappers.Response:
        routing = endpoint.routing
        methods = routing.get("methods")
        if httprequest.method == "OPTIONS" and routing.get("cors"):
            return http.Response(
                status=204,
                headers={
                    "Access-Control-Max-Age": "86400",
                    "Access-Control-Allow-Headers": PREFLIGHT_HEADERS,
                },
            )
        if methods and httprequest.method not in methods:
            return json_reply(405, "method not allowed", Allow=", ".join(methods))
        if self._over_rate_limit(path, httprequest):
            retry_after = str(self.rate_limiter.retry_after())
            return json_reply(429, TOO_MANY_REQUESTS, **{"Retry-After": retry_after})
        try:
            # As in Odoo, a form body is consumed by the form parser (``data`` is then
            # empty); any other body stays readable at ``request.httprequest.data``.
            params = request_params(httprequest)
        except werkzeug.exceptions.RequestEntityTooLarge:
            return json_reply(413, "request body too large")
        if self.check_request is not None:
            refusal = self.check_request(path, httprequest, params)
            if refusal is not None:
                _logger.info("%s refused: %s", endpoint.name, refusal)
                return refused(refusal)
        return self._run_in_transaction(endpoint, httprequest, params)

    def _run_in_transaction(
        self, endpoint: Endpoint, httprequest: werkzeug.wrappers.Request, params: dict[str, str]
    ) -> werkzeug.wrappers.Response:
        after_transaction: list[Callable[[Environment], None]] = []

        def attempt(cr: Any) -> werkzeug.wrappers.Response:
            # A retried attempt starts afresh: only the last one's log entries are kept.
            after_transaction.clear()
            req = http.Request(httprequest, Environment(cr, self.registry, self.settings))
            req.params = dict(params)
            req.after_transaction = after_transaction
            with http.bound_request(req):
                result = endpoint.method(**params)
                return self._as_response(result)

        try:
            return retrying(self.db, attempt)
        except InvalidText as error:
            # Refused alike on both databases, before either sees it; nothing is kept.
            _logger.info("%s refused: %s", endpoint.name, error)
            return refused(str(error))
        except TransactionConflict:
            _logger.warning("%s: gave up after repeated transaction conflicts", endpoint.name)
            return json_reply(503, "service busy, please retry", **{"Retry-After": "1"})
        except Exception:
            _logger.exception("%s failed", endpoint.name)
            return json_reply(500, "internal server error")
        finally:
            self._run_after_transaction(after_transaction)

    def _run_after_transaction(self, callbacks: list[Callable[[Environment], None]]) -> None:
        """Work that must outlive the request's own transaction, such as API log entries."""
        if not callbacks:
            return
        try:
            with self.db.cursor() as cr:
                env = Environment(cr, self.registry, self.settings)
                for callback in callbacks:
                    callback(env)
        except Exception:
            _logger.exception("writing after-transaction records failed")

    @staticmethod
    def _as_response(result: Any) -> werkzeug.wrappers.Response:
        if isinstance(result, werkzeug.wrappers.Response):
            return result
        if result is None:
            return http.Response()
        if isinstance(result, str | bytes):
            return http.Response(result)
        raise TypeError(f"a handler returned {type(result).__name__}, not a response")
