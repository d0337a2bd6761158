"""The add-on's clock: naive UTC, the basis of ``create_date`` (the server runs with TZ=UTC).

Helpers and the reconciler read the time here, so that a test can move it.
"""

from __future__ import annotations

import datetime


def now() -> datetime.datetime:
    """The current time, naive UTC."""
    return datetime.datetime.now(datetime.UTC).replace(tzinfo=None)
