"""Serving the application: one process with threads, or several worker processes.

Several workers share one listening socket; each opens its own database connections
after the fork. SQLite is a single-process database here, so several workers need
PostgreSQL.
"""

from __future__ import annotations

import logging
import os
import signal
import socket
import sys
from collections.abc import Callable
from typing import Any

from werkzeug.serving import BaseWSGIServer, WSGIRequestHandler, make_server

_logger = logging.getLogger(__name__)

SERVER_NAME = "vantorel"


class RequestHandler(WSGIRequestHandler):
    """werkzeug's handler, naming no server software version in the ``Server`` header."""

    server_version = SERVER_NAME  # type: ignore[assignment]

    def version_string(self) -> str:
        return SERVER_NAME


def make_shop_server(host: str, port: int, app: Any, fd: int | None = None) -> BaseWSGIServer:
    """A threaded HTTP server of ``app`` (on the listening socket ``fd`` when given)."""
    return make_server(host, port, app, threaded=True, request_handler=RequestHandler, fd=fd)


def serve(make_app: Callable[[], Any], host: str, port: int, workers: int = 1) -> None:
    """Serve ``make_app()`` on host:port until SIGINT or SIGTERM."""
    if workers <= 1:
        server = make_shop_server(host, port, make_app())
        # Ctrl-C and SIGTERM both end the server, even when started with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.signal(signal.SIGTERM, _interrupt)
        _logger.info("serving on http://%s:%s", host, server.port)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()
        return
    _serve_prefork(make_app, host, port, workers)


def _interrupt(*_: Any) -> None:
    """SIGTERM ends the server as Ctrl-C does, so that its clean-up runs."""
    raise KeyboardInterrupt


def _serve_prefork(make_app: Callable[[], Any], host: str, port: int, workers: int) -> None:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(128)
    children: list[int] = []
    for _ in range(workers):
        pid = os.fork()
        if pid == 0:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            server = make_shop_server(host, port, make_app(), fd=listener.fileno())
            server.serve_forever()
            os._exit(0)
        children.append(pid)
    _logger.info("serving on http://%s:%s with %d workers", host, port, workers)

    def stop(*_: Any) -> None:
        for child in children:
            try:
                os.kill(child, signal.SIGTERM)
            except ProcessLookupError:
                pass

    signal.signal(signal.SIGTERM, stop)
    try:
        for _ in children:
            os.wait()
    except KeyboardInterrupt:
        stop()
        for _ in children:
            try:
                os.wait()
            except ChildProcessError:
                break
    finally:
        listener.close()
    sys.stdout.flush()
