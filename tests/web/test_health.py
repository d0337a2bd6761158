"""``GET /healthz``: 200 while the database answers, 503 when it does not; nothing written."""

from __future__ import annotations

import requests

from vantorel_host.shop import build_registry, create_app
from vantorel_host.web.orm import connect
from vantorel_simulators.server import start


def test_healthz_passes_and_writes_nothing(shop):
    reply = requests.get(shop.url + "/healthz", timeout=10)
    assert (reply.status_code, reply.json()) == (200, {"status": "pass"})
    assert requests.head(shop.url + "/healthz", timeout=10).status_code == 200
    assert requests.post(shop.url + "/healthz", timeout=10).status_code == 405
    assert shop.logs() == []


def test_healthz_fails_when_the_database_is_unreachable(simulator_settings):
    # nothing listens on port 1: every connection attempt is refused
    db = connect("postgresql://postgres@127.0.0.1:1/gone", connect_timeout=1)
    server = start(create_app(simulator_settings, db=db, registry=build_registry()))
    try:
        reply = requests.get(server.url + "/healthz", timeout=10)
    finally:
        server.stop()
    assert (reply.status_code, reply.json()) == (503, {"status": "fail"})
