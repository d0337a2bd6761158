"""Dates and money as the shop's staff read them: Asia/Shanghai time, yuan with two decimals."""

from __future__ import annotations

import datetime
from typing import Any

import pytz

SHOP_TZ = pytz.timezone("Asia/Shanghai")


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


def local_day(now_utc: datetime.datetime) -> datetime.date:
    return pytz.utc.localize(now_utc).astimezone(SHOP_TZ).date()


def day_bounds_utc(day: datetime.date) -> tuple[datetime.datetime, datetime.datetime]:
    """The naive UTC start (inclusive) and end (exclusive) of a day in the shop's time."""
    start = SHOP_TZ.localize(datetime.datetime.combine(day, datetime.time()))
    end = SHOP_TZ.localize(
        datetime.datetime.combine(day + datetime.timedelta(days=1), datetime.time())
    )
    return (
        start.astimezone(pytz.utc).replace(tzinfo=None),
        end.astimezone(pytz.utc).replace(tzinfo=None),
    )


def parse_day(text: str | None) -> datetime.date | None:
    """A YYYY-MM-DD text as a date; None for an empty or malformed one."""
    try:
        return datetime.date.fromisoformat((text or "").strip())
    except ValueError:
        return None
