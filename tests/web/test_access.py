"""The shop's access policy over HTTP: test routes off unless enabled, per-address request
limits (counted in the database, time moved by the test), trusted proxies, CORS origins."""

from __future__ import annotations

import json
from collections.abc import Callable, Iterator
from typing import Any

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.shop import create_app
from vantorel_simulators.server import start

TEST_ROUTES = ["/api/tuk_auto_order", "/api/post_pick_message", "/api/tuk_test"]
NOT_FOUND = {"code": 404, "message": "not found"}
TOO_MANY = {"code": 429, "message": "请求过于频繁，请稍后再试"}
MINUTE = 60.0
T0 = 1_800_000_000.0  # a whole minute


class Served:
    """A shop app with settings of the test's own, on the shop fixture's database."""

    def __init__(self, app: Any, url: str) -> None:
        self.app = app
        self.url = url
        self.now = T0
        app.rate_limiter.clock = lambda: self.now

    def post(self, path: str, **kwargs: Any) -> requests.Response:
        return requests.post(self.url + path, timeout=30, **kwargs)


@pytest.fixture
def serve(shop: Any) -> Iterator[Callable[..., Served]]:
    """``serve(**settings)``: the shop with those settings changed, served on its own port."""
    servers = []

    def make(**changes: Any) -> Served:
        app = create_app(shop.settings.replace(**changes), db=shop.db, registry=shop.registry)
        server = start(app)
        servers.append(server)
        return Served(app, server.url)

    yield make
    for server in servers:
        server.stop()


# -- test routes ---------------------------------------------------------------------------


@pytest.mark.parametrize("route", TEST_ROUTES)
def test_test_routes_answer_404_unless_enabled(shop: Any, route: str) -> None:
    for method in ("POST", "OPTIONS"):
        reply = requests.request(method, shop.url + route, data={"openid": "o-1"}, timeout=30)
        assert (reply.status_code, reply.json()) == (404, NOT_FOUND)
    assert [r.path for _, served in shop.sims for r in served.app.received] == []
    document = requests.get(shop.url + "/api/openapi.json", timeout=30).json()
    assert route not in document["paths"]


@pytest.mark.test_routes
def test_enabled_test_routes_are_served_and_documented_as_test_routes(shop: Any) -> None:
    reply = shop.call("/api/tuk_test")
    assert reply["code"] == 200
    assert [r.path for r in shop.sims.relay.app.received] == ["/Core.asmx/TUK_Auto_GetDoneOrder"]
    paths = requests.get(shop.url + "/api/openapi.json", timeout=30).json()["paths"]
    for route in TEST_ROUTES:
        operation = paths[route]["post"]
        assert operation["x-test-route"] is True
        assert "VANTOREL_ENABLE_TEST_ROUTES=1" in operation["description"]
    assert "x-test-route" not in paths["/api/post_user_login"]["post"]


# -- request limits ------------------------------------------------------------------------


def error_log_entries(shop: Any) -> list[dict[str, str]]:
    return [e for e in shop.logs() if e["role"] == "前端异常"]


def test_front_end_error_logs_are_limited_per_address_and_minute(shop: Any, serve: Any) -> None:
    served = serve(front_error_log_rate_limit=3)
    body = {"title": "页面异常", "log": "TypeError"}

    replies = [served.post("/api/post_front_error_log", json=body) for _ in range(5)]

    assert [r.status_code for r in replies] == [200, 200, 200, 429, 429]
    assert replies[3].json() == TOO_MANY
    assert 1 <= int(replies[3].headers["Retry-After"]) <= 60
    assert len(error_log_entries(shop)) == 3  # nothing stored beyond the limit
    served.now += MINUTE  # the next minute starts afresh
    assert served.post("/api/post_front_error_log", json=body).status_code == 200
    assert len(error_log_entries(shop)) == 4


def test_a_front_end_error_log_is_cut_to_4_kb(shop: Any) -> None:
    body = {"title": "标" * 1000, "log": {"stack": "栈" * 50_000}}
    assert shop.call("/api/post_front_error_log", json_body=body)["code"] == 200
    [entry] = error_log_entries(shop)
    assert len((entry["title"] + entry["log"]).encode("utf-8")) <= 4096
    assert entry["log"].startswith('{"stack": "栈栈')


@pytest.mark.parametrize(
    ("route", "form"),
    [
        ("/api/post_user_login", {"code": "guess"}),
        ("/api/post_exchange_coupon", {"token": "tok-a", "code": "GUESS"}),
    ],
)
def test_guessing_routes_are_limited_by_their_own_setting(
    shop: Any, serve: Any, route: str, form: dict[str, str]
) -> None:
    with shop.env() as env:
        env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-a"})
        env["api.config"].create(
            {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
        )
    served = serve(login_rate_limit=2, front_error_log_rate_limit=100)

    statuses = [served.post(route, data=form).status_code for _ in range(3)]

    # login: WeChat refuses the guessed code (500); the coupon exchange refuses it (200)
    assert statuses[2] == 429 and 429 not in statuses[:2]
    wechat_calls = [r for r in shop.sims.wechat.app.received if r.path.startswith("/sns/")]
    assert len(wechat_calls) == (2 if route == "/api/post_user_login" else 0)
    served.now += MINUTE
    assert served.post(route, data=form).status_code != 429


@pytest.mark.parametrize(
    ("proxy_mode", "expected"),
    # without proxy mode the header is the caller's word: every request is the same address
    [(False, [200, 429, 429]), (True, [200, 200, 429])],
)
def test_the_client_address_comes_from_x_forwarded_for_only_in_proxy_mode(
    serve: Any, proxy_mode: bool, expected: list[int]
) -> None:
    served = serve(front_error_log_rate_limit=1, proxy_mode=proxy_mode)
    body = {"title": "t", "log": "l"}
    statuses = [
        served.post(
            "/api/post_front_error_log", json=body, headers={"X-Forwarded-For": address}
        ).status_code
        for address in ("203.0.113.7", "198.51.100.9", "198.51.100.9")
    ]
    assert statuses == expected


def test_counters_are_shared_by_every_app_on_the_database(serve: Any) -> None:
    """Two applications stand for two worker processes: their counts add up."""
    first, second = serve(front_error_log_rate_limit=3), serve(front_error_log_rate_limit=3)
    body = {"title": "t", "log": "l"}
    statuses = [
        app.post("/api/post_front_error_log", json=body).status_code
        for app in (first, second, first, second)
    ]
    assert statuses == [200, 200, 200, 429]


# -- CORS ----------------------------------------------------------------------------------


def test_cors_allows_the_configured_origins_only(serve: Any) -> None:
    served = serve(cors_origins="https://shop.example.com, https://m.example.com/")

    def origin_header(origin: str, method: str = "POST") -> str | None:
        reply = requests.request(
            method,
            served.url + "/api/post_user_token",
            data={"token": "x"},
            headers={"Origin": origin},
            timeout=30,
        )
        assert "Origin" in reply.headers.get("Vary", "")
        return reply.headers.get("Access-Control-Allow-Origin")

    assert origin_header("https://shop.example.com") == "https://shop.example.com"
    assert origin_header("https://m.example.com", "OPTIONS") == "https://m.example.com"
    assert origin_header("https://evil.example.net") is None
    assert origin_header("https://evil.example.net", "OPTIONS") is None


def test_cors_default_allows_any_origin(shop: Any) -> None:
    reply = shop.post("/api/post_user_token", data={"token": "x"}, headers={"Origin": "https://a"})
    assert reply.headers["Access-Control-Allow-Origin"] == "*"
    assert json.loads(reply.content)["code"] == 200
