"""Serving the shop under gunicorn: a master process and one or more worker processes.

The master binds the socket and keeps ``workers`` processes running: a worker that dies, or
stops answering the master for ``timeout`` seconds, is replaced.  Each worker builds its own
application (and so its own database connections) after the fork and serves ``threads``
requests at a time; connections kept alive wait without a thread for ``keep_alive`` seconds.
SIGTERM (or Ctrl-C) stops accepting, lets requests in flight finish within
``graceful_timeout`` seconds and exits 0; a server that cannot start (address in use, a
worker that cannot boot) exits non-zero.
"""

from __future__ import annotations

import logging
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from gunicorn.app.base import BaseApplication
from gunicorn.glogging import Logger as GunicornLogger

from vantorel_host.background import BackgroundService, RunningServices, ServiceContext
from vantorel_host.config import Settings
from vantorel_host.logs import log_access

_logger = logging.getLogger(__name__)


@dataclass(frozen=True)
class ServeOptions:
    host: str = "127.0.0.1"
    port: int = 8069
    workers: int = 1
    # requests served at once by one worker; keep VANTOREL_DB_POOL_SIZE at least this large
    threads: int = 4
    # a worker silent for this long is killed and replaced
    timeout: int = 60
    # on SIGTERM, requests in flight get this long to finish
    graceful_timeout: int = 30
    # a worker is replaced after this many requests (0: never), give or take the jitter
    max_requests: int = 0
    max_requests_jitter: int = 0
    # an idle kept-alive connection is closed after this many seconds
    keep_alive: int = 5


class AccessLogger(GunicornLogger):
    """gunicorn's logger writing through the standard logging set up by ``configure_logging``.

    Its own handlers and formats are not installed; the access line is ours, one per request.
    """

    def setup(self, cfg: Any) -> None:
        self.error_log = logging.getLogger("vantorel_host.server")
        self.access_log = logging.getLogger("vantorel_host.access")
        self.cfg = cfg
        self.loglevel = self.LOG_LEVELS.get(cfg.loglevel.lower(), logging.INFO)
        self.error_log.setLevel(self.loglevel)
        self.error_log.propagate = True
        self.access_log.propagate = True

    def access(self, resp: Any, req: Any, environ: dict, request_time: Any) -> None:
        status = resp.status
        if isinstance(status, str):
            status = status.split(None, 1)[0]
        log_access(req.method, req.path, int(status), request_time.total_seconds() * 1000)

    def reopen_files(self) -> None:
        pass

    def close_on_exec(self) -> None:
        pass


class ShopServer(BaseApplication):
    """gunicorn serving ``make_app()``, built in each worker after the fork."""

    def __init__(
        self,
        make_app: Callable[[], Any],
        options: ServeOptions,
        settings: Settings,
        services: Sequence[BackgroundService] = (),
        log_level: str = "info",
    ) -> None:
        self._make_app = make_app
        self._options = options
        self._settings = settings
        self._worker_services = [s for s in services if s.scope == "worker"]
        self._master_services = [s for s in services if s.scope == "master"]
        self._master_running = RunningServices()
        self._worker_running = RunningServices()
        self._log_level = log_level
        super().__init__(prog="vantorel-host serve")

    def load_config(self) -> None:
        options = self._options
        values = {
            "bind": [f"{options.host}:{options.port}"],
            "workers": options.workers,
            "worker_class": "gthread",
            "threads": options.threads,
            "timeout": options.timeout,
            "graceful_timeout": options.graceful_timeout,
            "max_requests": options.max_requests,
            "max_requests_jitter": options.max_requests_jitter,
            "keepalive": options.keep_alive,
            "loglevel": self._log_level,
            "logger_class": AccessLogger,
            "accesslog": "-",
            "errorlog": "-",
            # several servers may run on one machine: no shared control socket
            "control_socket_disable": True,
            "when_ready": self._when_ready,
            "on_exit": self._on_exit,
            "post_worker_init": self._post_worker_init,
            "worker_exit": self._worker_exit,
        }
        for key, value in values.items():
            self.cfg.set(key, value)

    def load(self) -> Any:
        return self._make_app()

    # -- hooks: master ---------------------------------------------------
    def _when_ready(self, arbiter: Any) -> None:
        self._master_running.start(self._master_services, ServiceContext(self._settings))

    def _on_exit(self, arbiter: Any) -> None:
        self._master_running.stop()

    # -- hooks: worker ---------------------------------------------------
    def _post_worker_init(self, worker: Any) -> None:
        # a fresh list: the copy inherited from the master holds the master's services
        self._worker_running = RunningServices()
        self._worker_running.start(
            self._worker_services, ServiceContext(self._settings, worker.wsgi)
        )

    def _worker_exit(self, arbiter: Any, worker: Any) -> None:
        self._worker_running.stop()
        db = getattr(getattr(worker, "wsgi", None), "db", None)
        if db is not None:
            db.close()


def serve(
    make_app: Callable[[], Any],
    options: ServeOptions,
    settings: Settings,
    services: Sequence[BackgroundService] = (),
    log_level: str = "info",
) -> int:
    """Serve until SIGTERM or Ctrl-C; the exit status (0 after a clean stop)."""
    try:
        ShopServer(make_app, options, settings, services, log_level).run()
    except SystemExit as stop:
        code = stop.code
        return code if isinstance(code, int) else (0 if code is None else 1)
    return 0
