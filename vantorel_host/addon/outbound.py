"""The HTTP session through which the controllers and helpers reach outside services."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import requests


class TimeoutSession(requests.Session):
    """A ``requests`` session whose calls are bounded by a default time-out.

    Bound as ``requests`` in the host modules, so that every outside call of the
    controllers is bounded without their texts naming a time-out. ``timeout`` gives the
    seconds at each call (the serving application's setting).
    """

    def __init__(self, timeout: Callable[[], float]) -> None:
        super().__init__()
        self.timeout = timeout

    def request(self, method: str, url: str, **kwargs: Any) -> requests.Response:  # type: ignore[override]
        kwargs.setdefault("timeout", self.timeout())
        return super().request(method, url, **kwargs)
