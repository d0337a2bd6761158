"""The HTTP session through which the controllers and helpers reach outside services."""

from __future__ import annotations

import logging
from collections.abc import Callable
from typing import Any
from urllib.parse import urlsplit

import requests

_logger = logging.getLogger(__name__)


class TimeoutSession(requests.Session):
    """A ``requests`` session whose calls are bounded by a default time-out.

    Bound as ``requests`` in the host modules, so that every outside call of the
    controllers is bounded without their texts naming a time-out. Each failed call (no
    answer, or an HTTP error status) is logged once, naming the service, the operation
    (method and path, never the query, which may carry secrets) and the reason.
    """

    def __init__(
        self,
        timeout: Callable[[], float],
        services: Callable[[], dict[str, str]] = dict,
    ) -> None:
        super().__init__()
        self.timeout = timeout
        # Base URL of each outside service -> its name in the log.
        self.services = services

    def request(self, method: str, url: str, **kwargs: Any) -> requests.Response:  # type: ignore[override]
        kwargs.setdefault("timeout", self.timeout())
        try:
            response = super().request(method, url, **kwargs)
        except requests.Timeout:
            self._failed(method, url, f"no answer within {kwargs['timeout']}s")
            raise
        except requests.RequestException as error:
            self._failed(method, url, f"no answer ({type(error).__name__})")
            raise
        if response.status_code >= 400:
            self._failed(method, url, f"HTTP {response.status_code}")
        return response

    def service_of(self, url: str) -> str:
        services = self.services()
        matches = [base for base in services if base and url.startswith(base)]
        if matches:
            return services[max(matches, key=len)]
        return urlsplit(url).netloc or "outside service"

    def _failed(self, method: str, url: str, reason: str) -> None:
        operation = f"{method.upper()} {urlsplit(url).path}"
        _logger.warning(
            "outside call failed: service=%s operation=%s reason=%s",
            self.service_of(url),
            operation,
            reason,
        )
