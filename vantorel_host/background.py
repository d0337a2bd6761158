"""Work that runs beside the served requests: the server starts it and stops it.

A ``BackgroundService`` names a ``start`` function that the server calls once the service's
process is ready, and that returns the function stopping it again.  Its ``scope`` says where:

- ``"worker"``: in every worker process, after the worker has built its application (so
  ``context.app`` and its database are the worker's own); stopped when the worker exits,
  also when it is replaced after ``--max-requests`` or after dying.
- ``"master"``: once, in the serving master process, when it listens; stopped when the
  master exits.  ``context.app`` is None there: open your own database handle.

``services(settings)`` is the one list the server uses; add an entry there.  Work that runs
in every worker and must not overlap across workers takes a database lock of its own.
"""

from __future__ import annotations

import logging
import threading
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, Literal

from vantorel_host.config import Settings

_logger = logging.getLogger(__name__)

Stop = Callable[[], None]


@dataclass(frozen=True)
class ServiceContext:
    settings: Settings
    # the worker's WSGI application (``vantorel_host.web.app.Application``); None in the master
    app: Any = None


@dataclass(frozen=True)
class BackgroundService:
    name: str
    start: Callable[[ServiceContext], Stop | None]
    scope: Literal["worker", "master"] = "worker"


def services(settings: Settings) -> list[BackgroundService]:
    """The background services of a serving shop."""
    chosen = []
    if settings.reconcile_interval > 0:
        chosen.append(periodic("reconciler", settings.reconcile_interval, _reconcile))
    return chosen


def _reconcile(context: ServiceContext) -> None:
    """One reconciliation pass on the worker's database; the pass lock lets one worker (of
    every host sharing the database) act at a time, the others skip their turn."""
    from vantorel_host.reconcile import Reconciler

    app = context.app
    report = Reconciler(app.db, app.registry, context.settings).run_pass(
        out=lambda line: _logger.info("reconcile: %s", line)
    )
    if report.ran and report.counts:
        _logger.info("reconcile: %s", report.summary)


def periodic(
    name: str,
    interval: float,
    task: Callable[[ServiceContext], None],
    scope: Literal["worker", "master"] = "worker",
) -> BackgroundService:
    """A service that runs ``task`` every ``interval`` seconds in a daemon thread.

    A failing run is logged and the next one comes at its time; stopping waits for the run
    in progress to end.
    """

    def start(context: ServiceContext) -> Stop:
        stopping = threading.Event()

        def loop() -> None:
            while not stopping.wait(interval):
                try:
                    task(context)
                except Exception:
                    _logger.exception("%s: a periodic run failed", name)

        thread = threading.Thread(target=loop, name=name, daemon=True)
        thread.start()

        def stop() -> None:
            stopping.set()
            thread.join()

        return stop

    return BackgroundService(name, start, scope)


class RunningServices:
    """The started services of one process, stopped in reverse order."""

    def __init__(self) -> None:
        self._stops: list[tuple[str, Stop]] = []

    def start(self, chosen: list[BackgroundService], context: ServiceContext) -> None:
        for service in chosen:
            stop = service.start(context)
            _logger.info("background service %s started", service.name)
            if stop is not None:
                self._stops.append((service.name, stop))

    def stop(self) -> None:
        while self._stops:
            name, stop = self._stops.pop()
            try:
                stop()
            except Exception:
                _logger.exception("background service %s did not stop cleanly", name)
