"""Method decorators in Odoo's style."""

from __future__ import annotations

import functools
from collections.abc import Callable
from typing import Any, TypeVar

F = TypeVar("F", bound=Callable[..., Any])


def depends(*paths: str) -> Callable[[F], F]:
    """The fields (``'name'``, ``'line_ids.total_price'``) a compute method reads."""
    for path in paths:
        if not isinstance(path, str) or not path:
            raise TypeError(f"api.depends takes field paths, got {path!r}")

    def decorate(method: F) -> F:
        method._depends = paths
        return method

    return decorate


def constrains(*names: str) -> Callable[[F], F]:
    """Check records after create and after a write of one of ``names``; raise ValidationError."""

    def decorate(method: F) -> F:
        method._constrains = names
        return method

    return decorate


def onchange(*names: str) -> Callable[[F], F]:
    """Accepted for compatibility; there are no forms here to run it."""

    def decorate(method: F) -> F:
        method._onchange = names
        return method

    return decorate


def model(method: F) -> F:
    """A method of the model rather than of its records.  A ``create(self, vals)`` so
    decorated also accepts a list of dicts, as Odoo arranges."""
    if method.__name__ == "create":
        return model_create_single(method)
    method._api = "model"
    return method


def model_create_multi(method: F) -> F:
    """``create(self, vals_list)`` that callers may also give a single dict."""

    @functools.wraps(method)
    def create(self, vals_list):
        if isinstance(vals_list, dict):
            vals_list = [vals_list]
        return method(self, list(vals_list))

    create._api = "model_create_multi"
    return create


def model_create_single(method: F) -> F:
    @functools.wraps(method)
    def create(self, vals_list):
        if isinstance(vals_list, dict):
            return method(self, vals_list)
        records = self.browse()
        for vals in vals_list:
            records |= method(self, vals)
        return records

    create._api = "model_create_multi"
    return create
