"""Shared fixtures: SQLite and PostgreSQL databases, simulators on loopback, the host over HTTP."""

import os
import time

# The server's clock basis is UTC, as Odoo's: naive ``now()`` and ``create_date`` agree.
os.environ["TZ"] = "UTC"
time.tzset()

pytest_plugins = [
    "tests.fixtures.databases",
    "tests.fixtures.simulators",
    "tests.fixtures.host",
    "tests.fixtures.browser",
]
