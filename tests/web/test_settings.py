"""Settings travel with their application: one made later in the process changes no other."""

from __future__ import annotations

from typing import Any

import requests

from vantorel_host.shop import create_app
from vantorel_simulators.server import start

ACCESS_TOKEN_PATH = "/sns/oauth2/access_token"
NOWHERE = "http://127.0.0.1:9"  # the discard port: nothing listens there


def test_an_application_made_later_leaves_the_first_its_outside_services(
    shop: Any, wechat_app: Any
) -> None:
    later_settings = shop.settings.replace(
        wechat_api_url=NOWHERE, ordering_url=NOWHERE, relay_url=NOWHERE, http_timeout=2.0
    )
    later = start(create_app(later_settings, db=shop.db, registry=shop.registry))
    try:
        wechat_app.register_code("c-1", "o-1", "Tom", "u-1")
        wechat_app.register_code("c-2", "o-2", "Ann", "u-2")
        # The first application still reaches the WeChat simulator...
        assert shop.call("/api/post_user_login", data={"code": "c-1"})["code"] == 200
        assert len(wechat_app.requests_to(ACCESS_TOKEN_PATH)) == 1
        # ...and the later one goes where its own settings say, never to the simulator.
        reply = requests.post(later.url + "/api/post_user_login", data={"code": "c-2"}, timeout=30)
        assert reply.status_code == 500
        assert len(wechat_app.requests_to(ACCESS_TOKEN_PATH)) == 1
        assert shop.app.settings.wechat_api_url == shop.settings.wechat_api_url
    finally:
        later.stop()
