"""Dates and money as the shop's staff read them: Asia/Shanghai time, yuan with two decimals."""

from __future__ import annotations

import datetime
from typing import Any

import pytz

from vantorel_host.addon.ledger import SHOP_TZ, shop_day_bounds, shop_today

# The shop's days, shared with the ledger so that both count the same orders on a day.
day_bounds_utc = shop_day_bounds
local_day = shop_today


def local_datetime(value: Any) -> str:
    """A naive UTC datetime shown in the shop's time; empty for no value."""
    if not isinstance(value, datetime.datetime):
        return ""
    return pytz.utc.localize(value).astimezone(SHOP_TZ).strftime("%Y-%m-%d %H:%M:%S")


def local_date(value: Any) -> str:
    if isinstance(value, datetime.date):
        return value.strftime("%Y-%m-%d")
    return ""


def yuan(value: Any) -> str:
    try:
        return f"{float(value or 0):.2f}"
    except (TypeError, ValueError):
        return ""


def fen_to_yuan(fen: int) -> str:
    return f"{fen / 100:.2f}"


def parse_day(text: str | None) -> datetime.date | None:
    """A YYYY-MM-DD text as a date; None for an empty or malformed one, and for the first
    and last day of the calendar, whose bounds in UTC fall outside it."""
    try:
        day = datetime.date.fromisoformat((text or "").strip())
    except ValueError:
        return None
    return day if datetime.date.min < day < datetime.date.max else None
