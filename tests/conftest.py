"""Shared fixtures: databases (SQLite and PostgreSQL), simulators on loopback, the host over HTTP."""

pytest_plugins = [
    "tests.fixtures.databases",
    "tests.fixtures.simulators",
    "tests.fixtures.host",
]
