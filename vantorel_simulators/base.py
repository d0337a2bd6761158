"""What every simulator shares: the WSGI entry, the record of requests and the test knobs.

A simulator is a WSGI application. Before its own handler runs, the knobs a test set may
delay the reply, drop the connection or answer a canned error reply instead.
"""

from __future__ import annotations

import dataclasses
import json
import random
import socket
import threading
from collections.abc import Callable, Iterable
from typing import Any

from werkzeug.exceptions import HTTPException
from werkzeug.routing import Map, Rule
from werkzeug.wrappers import Request, Response

JSON_UTF8 = "application/json; charset=utf-8"

_NOT_JSON = object()


@dataclasses.dataclass(frozen=True)
class ReceivedRequest:
    """One request as the simulator received it."""

    method: str
    path: str
    query: dict[str, str]
    headers: dict[str, str]
    body: bytes

    @property
    def text(self) -> str:
        return self.body.decode("utf-8", errors="replace")

    @property
    def json(self) -> Any:
        """The body decoded as JSON, or None when it is not JSON."""
        parsed = _parse_json(self.body)
        return None if parsed is _NOT_JSON else parsed

    def header(self, name: str, default: str | None = None) -> str | None:
        """A header by name, case-insensitively."""
        lowered = name.lower()
        for key, value in self.headers.items():
            if key.lower() == lowered:
                return value
        return default


@dataclasses.dataclass
class CannedReply:
    status: int
    body: bytes
    content_type: str
    remaining: int | None  # None: until reset


@dataclasses.dataclass
class _Countdown:
    remaining: int | None

    def take(self) -> bool:
        if self.remaining is None:
            return True
        if self.remaining <= 0:
            return False
        self.remaining -= 1
        return True


def _parse_json(body: bytes) -> Any:
    try:
        return json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return _NOT_JSON


def json_response(
    payload: Any,
    status: int = 200,
    *,
    content_type: str = JSON_UTF8,
    ensure_ascii: bool = False,
    headers: dict[str, str] | None = None,
) -> Response:
    body = json.dumps(payload, ensure_ascii=ensure_ascii).encode("utf-8")
    return Response(body, status=status, content_type=content_type, headers=headers)


class Simulator:
    """Base of the five simulators.

    Subclasses list their routes in ``routes()`` as werkzeug rules whose endpoint is the name
    of a handler method taking the request and the URL arguments, and put their mutable
    service state in ``reset_state()``, which the constructor and ``reset()`` both call.
    """

    name = "simulator"

    def __init__(self) -> None:
        self._lock = threading.RLock()
        self._url_map = Map(self.routes())
        self._release = threading.Event()
        self.received: list[ReceivedRequest] = []
        self._clear_knobs()
        self.reset_state()

    # -- for subclasses -------------------------------------------------------------------
    def routes(self) -> list[Rule]:
        raise NotImplementedError

    def reset_state(self) -> None:
        """Put the service's own data back to its initial state."""

    # -- knobs ------------------------------------------------------------------------------
    def reset(self) -> None:
        """Forget the requests received and every knob; restore the service's initial data."""
        with self._lock:
            self._release.set()  # wake any request still held by a delay
            self._release = threading.Event()
            self.received.clear()
            self._clear_knobs()
            self.reset_state()

    def set_error_reply(
        self,
        path: str | None,
        status: int = 500,
        body: bytes | str | dict | list = b"Internal Server Error",
        *,
        content_type: str | None = None,
        times: int | None = None,
    ) -> None:
        """Answer requests to ``path`` (every path when None) with this reply instead.

        ``body`` may be bytes, text or a JSON value; ``times`` limits how many requests get it.
        """
        if isinstance(body, (dict, list)):
            raw = json.dumps(body, ensure_ascii=False).encode("utf-8")
            content_type = content_type or JSON_UTF8
        elif isinstance(body, str):
            raw = body.encode("utf-8")
        else:
            raw = body
        with self._lock:
            self._canned[path] = CannedReply(
                status, raw, content_type or "text/plain; charset=utf-8", times
            )

    def set_delay(self, seconds: float, path: str | None = None, *, share: float = 1.0) -> None:
        """Hold requests to ``path`` (every path when None) this long before answering.

        ``share`` (0 to 1) holds only that share of the requests, drawn at random; ``delayed``
        counts the requests held.
        """
        with self._lock:
            self._delays[path] = (seconds, share)

    def drop_connections(self, path: str | None = None, times: int | None = None) -> None:
        """Close the connection of requests to ``path`` without any reply."""
        with self._lock:
            self._drops[path] = _Countdown(times)

    def requests_to(self, path: str) -> list[ReceivedRequest]:
        with self._lock:
            return [r for r in self.received if r.path == path]

    def _clear_knobs(self) -> None:
        self._canned: dict[str | None, CannedReply] = {}
        self._delays: dict[str | None, tuple[float, float]] = {}
        self.delayed = 0
        self._drops: dict[str | None, _Countdown] = {}

    # -- WSGI -------------------------------------------------------------------------------
    def __call__(self, environ: dict, start_response: Callable) -> Iterable[bytes]:
        request = Request(environ)
        body = request.get_data(cache=True)
        received = ReceivedRequest(
            method=request.method,
            path=request.path,
            query=dict(request.args.items()),
            headers=dict(request.headers.items()),
            body=body,
        )
        with self._lock:
            self.received.append(received)
            delay, share = self._delays.get(request.path, self._delays.get(None, (0.0, 1.0)))
            if delay and share < 1.0 and random.random() >= share:
                delay = 0.0
            if delay:
                self.delayed += 1
            release = self._release
            drop = self._take(self._drops, request.path)
            canned = self._take_canned(request.path)
        if delay:
            release.wait(delay)
        if drop:
            return self._drop(environ, start_response)
        if canned is not None:
            response = Response(canned.body, status=canned.status, content_type=canned.content_type)
        else:
            response = self._dispatch(request)
        return response(environ, start_response)

    def _take(self, knobs: dict[str | None, _Countdown], path: str) -> bool:
        for key in (path, None):
            countdown = knobs.get(key)
            if countdown is not None and countdown.take():
                return True
        return False

    def _take_canned(self, path: str) -> CannedReply | None:
        for key in (path, None):
            canned = self._canned.get(key)
            if canned is None:
                continue
            if canned.remaining is None:
                return canned
            if canned.remaining > 0:
                canned.remaining -= 1
                return canned
        return None

    def _dispatch(self, request: Request) -> Response:
        adapter = self._url_map.bind_to_environ(request.environ)
        try:
            endpoint, arguments = adapter.match()
            return getattr(self, endpoint)(request, **arguments)
        except HTTPException as error:
            return error.get_response(request.environ)

    @staticmethod
    def _drop(environ: dict, start_response: Callable) -> Iterable[bytes]:
        connection = environ.get("werkzeug.socket")
        if connection is None:
            raise ConnectionAbortedError("connection dropped by the simulator")
        try:
            connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        # The server's write to the closed socket is then taken as a dropped connection.
        start_response("500 Dropped", [("Content-Length", "0")])
        return [b""]
