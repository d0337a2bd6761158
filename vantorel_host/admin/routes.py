"""The table entry of one back-office view."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

Role = str  # "" (anyone, logged in or not), "clerk" (any staff user) or "manager"


@dataclass(frozen=True)
class AdminRoute:
    path: str
    view: Callable[..., Any]
    role: Role = "clerk"
    methods: tuple[str, ...] = ("GET",)
    # Where a refused action sends the user back to, from the route's arguments.
    back_to: Callable[[dict], str] | None = field(default=None)

    @property
    def endpoint(self) -> str:
        return f"{self.view.__module__}.{self.view.__name__}"

    def back(self, arguments: dict) -> str:
        return self.back_to(arguments) if self.back_to else "/"


def form_action(
    path: str, view: Callable[..., Any], back: str | Callable[[dict], str], role: Role = "clerk"
) -> AdminRoute:
    """A POST route of a form; a refused action sends the user back to ``back``."""
    back_to = back if callable(back) else (lambda _arguments: back)
    return AdminRoute(path, view, role=role, methods=("POST",), back_to=back_to)
