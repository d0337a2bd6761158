"""Pagination of a list view."""

from __future__ import annotations

import urllib.parse
from dataclasses import dataclass
from typing import Any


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


def paged_search(
    records: Any, domain: list[Any], raw_page: str | None, size: int, order: str = "id desc"
) -> tuple[Page, Any]:
    """One page of ``records.search(domain)``, the page number taken from the request."""
    page = Page.of(raw_page, records.search_count(domain), size)
    return page, records.search(domain, offset=page.offset, limit=size, order=order)
