"""Pagination of a list view."""

from __future__ import annotations

import urllib.parse
from dataclasses import dataclass


@dataclass(frozen=True)
class Page:
    number: int
    count: int
    size: int

    @classmethod
    def of(cls, raw: str | None, count: int, size: int) -> Page:
        try:
            number = int(raw or 1)
        except ValueError:
            number = 1
        last = max(1, -(-count // size))
        return cls(min(max(number, 1), last), count, size)

    @property
    def offset(self) -> int:
        return (self.number - 1) * self.size

    @property
    def last(self) -> int:
        return max(1, -(-self.count // self.size))

    def query(self, filters: dict[str, str]) -> str:
        """The filters as a query string, to which the template appends ``page=N``."""
        encoded = urllib.parse.urlencode(filters)
        return f"?{encoded}&" if encoded else "?"
