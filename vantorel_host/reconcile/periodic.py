"""A pass every few seconds in a background thread of a serving process.

Every worker process of a server may run one: the pass lock lets one pass at a time act on
the database, the others skip their turn. Start it after the worker's fork (a thread does not
survive a fork) and after the application and its database are ready.
"""

from __future__ import annotations

import logging
import threading
from typing import Any

from vantorel_host.config import Settings
from vantorel_host.reconcile.passes import Reconciler

_logger = logging.getLogger(__name__)


class PeriodicPass:
    def __init__(self, reconciler: Reconciler, interval: float) -> None:
        if interval <= 0:
            raise ValueError("the interval between passes must be positive")
        self.reconciler = reconciler
        self.interval = interval
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="reconciler", daemon=True)

    def start(self) -> PeriodicPass:
        self._thread.start()
        return self

    def stop(self, timeout: float | None = None) -> None:
        self._stop.set()
        self._thread.join(timeout)

    def _run(self) -> None:
        while not self._stop.wait(self.interval):
            try:
                report = self.reconciler.run_pass(out=lambda line: _logger.info("%s", line))
            except Exception:
                _logger.exception("reconciliation pass failed")
                continue
            if report.ran and report.counts:
                _logger.info("reconciliation: %s", report.summary)


def start_periodic_pass(app: Any, settings: Settings) -> PeriodicPass | None:
    """Start passes over the database of ``app`` every ``settings.reconcile_interval``
    seconds; None when the interval is 0 (passes off)."""
    if settings.reconcile_interval <= 0:
        return None
    reconciler = Reconciler(app.db, app.registry, settings)
    _logger.info("reconciliation pass every %g s", settings.reconcile_interval)
    return PeriodicPass(reconciler, settings.reconcile_interval).start()
