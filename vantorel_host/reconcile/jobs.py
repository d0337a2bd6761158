"""Work of the add-on's helpers outside an HTTP request: one transaction, retried on a
conflict as a request is, with a current request bound so that the helpers find their
records (``request.env``) and their API log (written after the transaction, in its own)."""

from __future__ import annotations

import logging
from collections.abc import Callable
from typing import Any, TypeVar

from vantorel_host.web import http
from vantorel_host.web.orm import Environment, Registry, retrying

_logger = logging.getLogger(__name__)
T = TypeVar("T")


def run_job(db: Any, registry: Registry, func: Callable[[Environment], T], settings: Any) -> T:
    """``func(env)`` in a transaction of its own, committed when it returns; the environment
    carries ``settings``, which the helpers read their outside services from."""
    after_transaction: list[Callable[[Environment], None]] = []

    def attempt(cr: Any) -> T:
        req = http.Request(None, Environment(cr, registry, settings))  # type: ignore[arg-type]
        req.after_transaction = after_transaction
        with http.bound_request(req):
            return func(req.env)

    try:
        return retrying(db, attempt)
    finally:
        if after_transaction:
            try:
                with db.cursor() as cr:
                    env = Environment(cr, registry, settings)
                    for callback in after_transaction:
                        callback(env)
            except Exception:
                _logger.exception("writing the API log of a job failed")
