"""Method decorators in Odoo's style."""

from __future__ import annotations

import functools
from collections.abc import Callable
from typing import Any, TypeVar, cast

F = TypeVar("F", bound=Callable[..., Any])
M = TypeVar("M")
R = TypeVar("R")
Values = dict[str, Any]


def depends(*paths: str) -> Callable[[F], F]:
    """The fields (``'name'``, ``'line_ids.total_price'``) a compute method reads."""
    for path in paths:
        if not isinstance(path, str) or not path:
            raise TypeError(f"api.depends takes field paths, got {path!r}")

    def decorate(method: F) -> F:
        cast(Any, method)._depends = paths
        return method

    return decorate


def constrains(*names: str) -> Callable[[F], F]:
    """Check records after create and after a write of one of ``names``; raise ValidationError."""

    def decorate(method: F) -> F:
        cast(Any, method)._constrains = names
        return method

    return decorate


def onchange(*names: str) -> Callable[[F], F]:
    """Accepted for compatibility; there are no forms here to run it."""

    def decorate(method: F) -> F:
        cast(Any, method)._onchange = names
        return method

    return decorate


def model(method: F) -> F:
    """A method of the model rather than of its records.  A ``create(self, vals)`` so
    decorated also accepts a list of dicts, as Odoo arranges."""
    if method.__name__ == "create":
        return model_create_single(method)
    cast(Any, method)._api = "model"
    return method


def model_create_multi(
    method: Callable[[M, list[Values]], R],
) -> Callable[[M, Values | list[Values]], R]:
    """``create(self, vals_list)`` that callers may also give a single dict."""

    @functools.wraps(method)
    def create(self: M, vals_list: Values | list[Values]) -> R:
        if isinstance(vals_list, dict):
            vals_list = [vals_list]
        return method(self, list(vals_list))

    cast(Any, create)._api = "model_create_multi"
    return create


def model_create_single(method: F) -> F:
    @functools.wraps(method)
    def create(self: Any, vals_list: Any) -> Any:
        if isinstance(vals_list, dict):
            return method(self, vals_list)
        records = self.browse()
        for vals in vals_list:
            records |= method(self, vals)
        return records

    cast(Any, create)._api = "model_create_multi"
    return cast(F, create)
