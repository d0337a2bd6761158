"""Serve a WSGI app from a background thread on loopback.

For tests and ``python -m vantorel_simulators``.
"""

from __future__ import annotations

import dataclasses
import threading
from typing import Any

from werkzeug.serving import BaseWSGIServer, WSGIRequestHandler, make_server


class QuietRequestHandler(WSGIRequestHandler):
    """A request handler that keeps the test output free of one access-log line per request."""

    def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
        pass


@dataclasses.dataclass
class RunningServer:
    server: BaseWSGIServer
    thread: threading.Thread

    @property
    def host(self) -> str:
        return str(self.server.server_address[0])

    @property
    def port(self) -> int:
        return int(self.server.server_address[1])

    @property
    def url(self) -> str:
        """Base URL without a trailing slash, such as ``http://127.0.0.1:40123``."""
        return f"http://{self.host}:{self.port}"

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def start(app: Any, host: str = "127.0.0.1", port: int = 0, *, quiet: bool = True) -> RunningServer:
    """Serve ``app`` (threaded) on ``host``; port 0 picks a free ephemeral port."""
    handler = QuietRequestHandler if quiet else WSGIRequestHandler
    server = make_server(host, port, app, threaded=True, request_handler=handler)
    thread = threading.Thread(
        target=server.serve_forever, kwargs={"poll_interval": 0.005}, daemon=True,
        name=f"wsgi-{server.server_address[1]}",
    )
    thread.start()
    return RunningServer(server, thread)
