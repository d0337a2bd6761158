"""A stand-in host for the controller texts: the framework's ``http`` and ``validate_token`` as far
as a class statement uses them.

The texts take every free name from their caller's globals, so running one outside the shop
(describing the store, benchmarking the loader, the module's tests) needs these two bound.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any


@dataclass
class StandInHttp:
    """The framework's ``http``: ``Controller`` to derive from and a ``route`` decorator that
    records its arguments (unless ``keep_routes`` is off) and returns the method unchanged."""

    routes: list[tuple[Any, ...]] = field(default_factory=list)
    keep_routes: bool = True

    def __post_init__(self) -> None:
        self.Controller = type("Controller", (), {})

    def route(self, *args: Any, **kwargs: Any) -> Any:
        if self.keep_routes:
            self.routes.append((args, kwargs))
        return lambda method: method


def validate_token(method: Any) -> Any:
    return method
