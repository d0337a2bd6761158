"""Shared fixtures: SQLite and PostgreSQL databases, simulators on loopback, the host over HTTP."""

import os
import time

import pytest

# The server's clock basis is UTC, as Odoo's: naive ``now()`` and ``create_date`` agree.
os.environ["TZ"] = "UTC"
time.tzset()

pytest_plugins = [
    "tests.fixtures.databases",
    "tests.fixtures.simulators",
    "tests.fixtures.host",
]


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    # Tests marked long_running go first, so that a parallel run starts them while the short
    # ones fill the other workers, instead of ending on one of them alone.
    items.sort(key=lambda item: item.get_closest_marker("long_running") is None)
