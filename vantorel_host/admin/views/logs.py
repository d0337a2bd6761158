"""The API log: filters by title, role, day and text; bearer tokens never shown whole."""

from __future__ import annotations

from typing import Any

import werkzeug.wrappers

from vantorel_host.admin import masking, timefmt
from vantorel_host.admin.context import AdminRequest
from vantorel_host.admin.pages import paged_search
from vantorel_host.admin.routes import AdminRoute

PAGE_SIZE = 50


def log_list(req: AdminRequest) -> werkzeug.wrappers.Response:
    args = req.args
    filters = {
        "title": args.get("title", "").strip()[:100],
        "role": args.get("role", "").strip()[:100],
        "day": args.get("day", ""),
        "text": args.get("text", "").strip()[:200],
    }
    domain: list[Any] = []
    if filters["title"]:
        domain.append(("log_title", "ilike", filters["title"]))
    if filters["role"]:
        domain.append(("log_role", "ilike", filters["role"]))
    if filters["text"]:
        domain.append(("log", "ilike", filters["text"]))
    day = timefmt.parse_day(filters["day"])
    if day:
        start, end = timefmt.day_bounds_utc(day)
        domain += [("create_date", ">=", start), ("create_date", "<", end)]
    logs = req.env["api.log"].sudo()
    page, entries = paged_search(logs, domain, args.get("page"), PAGE_SIZE)
    rows = [
        {
            "date": entry.create_date,
            "title": entry.log_title,
            "role": entry.log_role,
            "log": masking.mask_tokens(entry.log or ""),
        }
        for entry in entries
    ]
    return req.render(
        "logs.html",
        rows=rows,
        page=page,
        filters=filters,
        query=page.query({k: v for k, v in filters.items() if v}),
    )


ROUTES = [AdminRoute("/logs", log_list)]
