"""UserController over HTTP: keyword lists, token check, WeChat login and user information."""

from __future__ import annotations

import json
import threading
from typing import Any

import pytest

from vantorel_host import demo_data as demo

ACCESS_TOKEN_PATH = "/sns/oauth2/access_token"
USERINFO_PATH = "/sns/userinfo"
NOT_LOGGED_IN = json.dumps({"code": 400, "message": "用户未登录"}).encode()


def users(shop: Any) -> list[dict[str, Any]]:
    with shop.env() as env:
        return [
            {"name": u.name, "openid": u.openid, "unionid": u.unionid, "token": u.token}
            for u in env["tuk.user"].search([])
        ]


def add_user(shop: Any, **vals: Any) -> None:
    with shop.env() as env:
        env["tuk.user"].create(vals)


@pytest.mark.parametrize(
    ("stored", "expected"),
    [
        (None, []),
        ("米饭，面条", ["米饭", "面条"]),
        ("米饭,面条", ["米饭,面条"]),
        ("，米饭，", ["", "米饭", ""]),
        ("米饭，，面条", ["米饭", "", "面条"]),
        ("  米饭 ， 面条", ["  米饭 ", " 面条"]),
    ],
)
def test_keyword_list_is_split_at_full_width_commas_only(
    shop: Any, stored: str | None, expected: list[str]
) -> None:
    if stored is not None:
        with shop.env() as env:
            env["keyword.config"].create({"name": "hot", "keyword": stored})
    reply = shop.post("/api/post_keyword_config", data={"type": "hot"})
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "application/json"
    expected_body = {"code": 200, "data": expected, "message": "success"}
    assert reply.content == json.dumps(expected_body).encode()


@pytest.mark.parametrize(("token", "known"), [("tok-1", True), ("tok-2", False), ("", False)])
def test_user_token_tells_whether_a_user_holds_it(shop: Any, token: str, known: bool) -> None:
    add_user(shop, name="A", openid="o-1", token="tok-1")
    reply = shop.post("/api/post_user_token", data={"token": token})
    expected = {"code": 200, "data": {"state": known}, "message": "success"}
    assert reply.content == json.dumps(expected).encode()


@pytest.mark.parametrize(
    ("path", "form"),
    [
        ("/api/post_keyword_config", {"kind": "hot"}),
        ("/api/post_user_token", {}),
        ("/api/post_user_login", {"state": "x"}),
    ],
)
def test_missing_form_field_is_refused_before_any_outbound_call(
    shop: Any, wechat_app: Any, path: str, form: dict[str, str]
) -> None:
    reply = shop.call(path, data=form)
    assert reply["code"] == 400 and reply["message"].endswith(": is required")
    assert wechat_app.received == []
    assert users(shop) == []


@pytest.mark.parametrize(
    ("nickname", "escaped", "stored"),
    [
        # Raw UTF-8 read as ISO-8859-1 by the client, then re-decoded.
        ("小明", False, "小明"),
        ("Tom 2", False, "Tom 2"),
        ("Zoë 😀", False, "Zoë 😀"),
        # Escaped characters above U+00FF cannot be re-decoded: kept as received.
        ("小明", True, "小明"),
        ("🍜 Lily", True, "🍜 Lily"),
        # Escaped Latin-1 characters that are not UTF-8 bytes: kept as received.
        ("Zoë", True, "Zoë"),
        # Escaped ISO-8859-1 reading of UTF-8 bytes: re-decoded to the text they encode.
        ("å°\x8fæ\x98\x8e", True, "小明"),
    ],
)
def test_login_creates_the_user_with_the_readable_nickname(
    shop: Any, wechat_app: Any, nickname: str, escaped: bool, stored: str
) -> None:
    wechat_app.register_code("c-1", "o-1", nickname, "u-1", escape_nickname=escaped)
    reply = shop.post("/api/post_user_login", data={"code": "c-1"})
    assert reply.status_code == 200, reply.text
    [user] = users(shop)
    assert user["name"] == stored
    assert (user["openid"], user["unionid"]) == ("o-1", "u-1")
    assert len(user["token"]) >= 32
    expected = {"data": {"token": user["token"]}, "code": 200, "message": "登录用户成功"}
    assert reply.content == json.dumps(expected).encode()


def test_login_sends_the_configured_app_and_the_code(shop: Any, wechat_app: Any) -> None:
    wechat_app.register_code("c-1", "o-1", "Tom", "u-1")
    shop.call("/api/post_user_login", data={"code": "c-1"})
    [exchange] = wechat_app.requests_to(ACCESS_TOKEN_PATH)
    assert exchange.method == "GET"
    assert exchange.query == {
        "appid": demo.WECHAT_APP_ID,
        "secret": demo.WECHAT_APP_SECRET,
        "code": "c-1",
        "grant_type": "authorization_code",
    }
    [info] = wechat_app.requests_to(USERINFO_PATH)
    assert info.query["openid"] == "o-1"
    assert info.query["lang"] == "zh_CN"


@pytest.mark.parametrize("code", ["X&lang=en", "c 1+2/3?secret=x#top", "码%26"])
def test_the_login_code_travels_encoded_as_one_parameter(
    shop: Any, wechat_app: Any, code: str
) -> None:
    wechat_app.register_code(code, "o-1", "Tom", "u-1")
    reply = shop.call("/api/post_user_login", data={"code": code})
    assert reply["code"] == 200  # WeChat found the code exactly as sent
    [exchange] = wechat_app.requests_to(ACCESS_TOKEN_PATH)
    assert exchange.query == {
        "appid": demo.WECHAT_APP_ID,
        "secret": demo.WECHAT_APP_SECRET,
        "code": code,
        "grant_type": "authorization_code",
    }
    [info] = wechat_app.requests_to(USERINFO_PATH)
    assert (info.query["openid"], info.query["lang"]) == ("o-1", "zh_CN")


def test_login_of_a_known_openid_answers_its_token_and_changes_nothing(
    shop: Any, wechat_app: Any
) -> None:
    add_user(shop, name="Old name", openid="o-1", unionid="u-old", token="tok-1")
    wechat_app.register_code("c-1", "o-1", "New name", "u-new")
    reply = shop.post("/api/post_user_login", data={"code": "c-1"})
    expected = {"data": {"token": "tok-1"}, "code": 200, "message": "登录用户成功"}
    assert reply.content == json.dumps(expected).encode()
    assert users(shop) == [
        {"name": "Old name", "openid": "o-1", "unionid": "u-old", "token": "tok-1"}
    ]
    # Both WeChat calls are made on every login.
    assert len(wechat_app.requests_to(ACCESS_TOKEN_PATH)) == 1
    assert len(wechat_app.requests_to(USERINFO_PATH)) == 1


def test_login_with_a_code_wechat_refuses_is_refused_and_writes_nothing(
    shop: Any, wechat_app: Any
) -> None:
    wechat_app.register_code("c-1", "o-1", "Tom", "u-1")
    reply = shop.call("/api/post_user_login", data={"code": "unknown-code"})
    assert reply == {
        "code": 400,
        "message": "微信登录失败",
        "errcode": 40029,
        "errmsg": "invalid code",
    }
    assert users(shop) == []
    assert wechat_app.requests_to(USERINFO_PATH) == []


def test_a_user_of_an_app_without_an_open_platform_logs_in_without_unionid(
    shop: Any, wechat_app: Any
) -> None:
    # WeChat sends no unionid for an app not bound to an open-platform account.
    wechat_app.register_code("c-1", "o-1", "Tom", None)
    reply = shop.call("/api/post_user_login", data={"code": "c-1"})
    assert reply["code"] == 200
    assert [(u["openid"], u["unionid"]) for u in users(shop)] == [("o-1", False)]


def test_login_without_a_wechat_app_sends_false_credentials(shop: Any) -> None:
    shop.sims.wechat.app.register_code("c-1", "o-1", "Tom", "u-1")
    reply = shop.call("/api/post_user_login", data={"code": "c-1"})
    assert (reply["code"], reply["message"]) == (400, "微信登录失败")
    [exchange] = shop.sims.wechat.app.requests_to(ACCESS_TOKEN_PATH)
    assert (exchange.query["appid"], exchange.query["secret"]) == ("False", "False")
    assert users(shop) == []


def test_two_first_logins_of_one_wechat_user_at_once_make_one_user(
    shop: Any, wechat_app: Any
) -> None:
    """The shop opened in two tabs: two codes of one openid, both past the look-up for the
    user before either makes it (WeChat's user information is slow)."""
    wechat_app.register_code("c-1", "o-1", "Tom", "u-1")
    wechat_app.register_code("c-2", "o-1", "Tom", "u-1")
    wechat_app.set_delay(1.0, USERINFO_PATH)
    replies: dict[str, Any] = {}

    def login(code: str) -> None:
        replies[code] = shop.post("/api/post_user_login", data={"code": code})

    threads = [threading.Thread(target=login, args=(code,)) for code in ("c-1", "c-2")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    answers = [(r.status_code, json.loads(r.content)) for r in replies.values()]
    assert [(status, body["code"]) for status, body in answers] == [(200, 200), (200, 200)]
    [user] = users(shop)
    assert {body["data"]["token"] for _, body in answers} == {user["token"]}
    # each code was exchanged once: nothing ran the login again
    assert len(wechat_app.requests_to(ACCESS_TOKEN_PATH)) == 2


def test_a_known_user_without_a_token_is_given_one_at_login(shop: Any, wechat_app: Any) -> None:
    add_user(shop, name="Imported", openid="o-1")  # as `vantorel-host import` may bring it
    wechat_app.register_code("c-1", "o-1", "Tom", "u-1")
    token = shop.call("/api/post_user_login", data={"code": "c-1"})["data"]["token"]
    assert isinstance(token, str) and token
    assert shop.call("/api/post_user_token", data={"token": token})["data"]["state"] is True
    assert [(u["name"], u["token"]) for u in users(shop)] == [("Imported", token)]


def test_two_new_users_get_distinct_tokens(shop: Any, wechat_app: Any) -> None:
    wechat_app.register_code("c-1", "o-1", "A", "u-1")
    wechat_app.register_code("c-2", "o-2", "B", "u-2")
    first = shop.call("/api/post_user_login", data={"code": "c-1"})["data"]["token"]
    second = shop.call("/api/post_user_login", data={"code": "c-2"})["data"]["token"]
    assert first != second
    assert sorted(u["token"] for u in users(shop)) == sorted([first, second])


@pytest.mark.parametrize("as_json", [False, True])
def test_user_info_answers_the_name_at_the_top_level(shop: Any, as_json: bool) -> None:
    add_user(shop, name="小明", openid="o-1", token="tok-1")
    if as_json:
        reply = shop.post("/api/post_user_info", json_body={"token": "tok-1"})
    else:
        reply = shop.post("/api/post_user_info", data={"token": "tok-1"})
    assert reply.content == json.dumps({"name": "小明", "code": 200, "message": "success"}).encode()


@pytest.mark.parametrize("form", [{}, {"token": ""}, {"token": "nobody"}])
def test_user_info_refuses_an_unknown_or_missing_token(shop: Any, form: dict[str, str]) -> None:
    add_user(shop, name="A", openid="o-1", token="tok-1")
    reply = shop.post("/api/post_user_info", data=form)
    assert reply.status_code == 200
    assert reply.content == NOT_LOGGED_IN
