"""The add-on's clock: naive UTC, the basis of ``create_date`` (the server runs with TZ=UTC).

Helpers and the reconciler read the time here, so that a test can move it.
"""

from __future__ import annotations

import datetime

import pytz

# The shop's days (business day, coupon validity) are those of Shanghai.
SHOP_TZ = pytz.timezone("Asia/Shanghai")


def now() -> datetime.datetime:
    """The current time, naive UTC."""
    return datetime.datetime.now(datetime.UTC).replace(tzinfo=None)


def shop_today(at: datetime.datetime | None = None) -> datetime.date:
    """The shop's day at ``at`` (naive UTC, the server's basis), by default now."""
    return pytz.utc.localize(at or now()).astimezone(SHOP_TZ).date()
