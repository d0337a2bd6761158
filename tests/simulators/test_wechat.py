"""The WeChat platform simulator and the Official Account client."""

from __future__ import annotations

import json

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import MalformedReply, ServiceRefused, WechatOfficialAccount
from vantorel_simulators.suite import SimulatorSuite

APP = {"appid": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}


def exchange(sims: SimulatorSuite, code: str) -> requests.Response:
    return requests.get(
        sims.wechat.url + "/sns/oauth2/access_token",
        params={**APP, "code": code, "grant_type": "authorization_code"},
        timeout=5,
    )


def userinfo(sims: SimulatorSuite, code: str, openid: str) -> requests.Response:
    token = exchange(sims, code).json()["access_token"]
    return requests.get(
        sims.wechat.url + "/sns/userinfo",
        params={"access_token": token, "openid": openid, "lang": "zh_CN"},
        timeout=5,
    )


def test_sns_replies_are_text_plain_without_charset_and_raw_utf8(sims: SimulatorSuite) -> None:
    sims.wechat.app.register_code("code-1", "openid-1", "小明", "unionid-1")
    token_reply = exchange(sims, "code-1")
    assert token_reply.headers["Content-Type"] == "text/plain"
    assert token_reply.json()["openid"] == "openid-1"
    assert token_reply.json()["unionid"] == "unionid-1"

    sims.wechat.app.register_code("code-2", "openid-1", "小明", "unionid-1")
    info = userinfo(sims, "code-2", "openid-1")
    assert info.headers["Content-Type"] == "text/plain"
    assert "小明".encode() in info.content  # written raw, not \u-escaped
    # Read as HTTP says text without a charset is read: ISO-8859-1, hence mojibake that the
    # login's re-decoding turns back into the nickname.
    nickname = info.json()["nickname"]
    assert nickname != "小明"
    assert nickname.encode("iso-8859-1").decode("utf-8") == "小明"


def test_escaped_nickname_reaches_the_client_above_latin1(sims: SimulatorSuite) -> None:
    sims.wechat.app.register_code("code-1", "openid-1", "小明😀", escape_nickname=True)
    info = userinfo(sims, "code-1", "openid-1")
    assert b"\\u5c0f\\u660e\\ud83d\\ude00" in info.content
    assert info.json()["nickname"] == "小明😀"
    assert "unionid" not in info.json()  # an account not bound to an open platform


@pytest.mark.parametrize(
    ("params", "errcode"),
    [
        ({**APP, "code": "unknown", "grant_type": "authorization_code"}, 40029),
        ({**APP, "secret": "wrong", "code": "code-1", "grant_type": "authorization_code"}, 40125),
        ({**APP, "appid": "wx0000", "code": "code-1", "grant_type": "authorization_code"}, 40013),
    ],
)
def test_code_exchange_refusals(sims: SimulatorSuite, params: dict, errcode: int) -> None:
    sims.wechat.app.register_code("code-1", "openid-1", "n")
    reply = requests.get(sims.wechat.url + "/sns/oauth2/access_token", params=params, timeout=5)
    assert reply.headers["Content-Type"] == "text/plain"
    assert reply.json()["errcode"] == errcode
    if errcode == 40029:
        assert reply.content == b'{"errcode": 40029, "errmsg": "invalid code"}'


def test_a_code_is_good_for_one_exchange_unless_reusable(sims: SimulatorSuite) -> None:
    sims.wechat.app.register_code("once", "openid-1", "n")
    sims.wechat.app.register_code("demo", "openid-2", "n", reusable=True)
    assert "access_token" in exchange(sims, "once").json()
    assert exchange(sims, "once").json()["errcode"] == 40163
    assert "access_token" in exchange(sims, "demo").json()
    assert "access_token" in exchange(sims, "demo").json()


def test_userinfo_needs_the_token_of_that_openid(sims: SimulatorSuite) -> None:
    sims.wechat.app.register_code("code-1", "openid-1", "n")
    assert userinfo(sims, "code-1", "openid-2").json()["errcode"] == 40003
    reply = requests.get(
        sims.wechat.url + "/sns/userinfo",
        params={"access_token": "forged", "openid": "openid-1", "lang": "zh_CN"},
        timeout=5,
    )
    assert reply.json()["errcode"] == 40001


def test_access_token_ticket_and_template_message(
    sims: SimulatorSuite, official: WechatOfficialAccount
) -> None:
    token = official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET)
    assert token.expires_in == 7200
    assert official.jsapi_ticket(token.token)
    message = {
        "touser": "openid-1",
        "template_id": "Zp3kQ_vR8mWn2LxT-hY6cBa0dJ4sFg7Ue9NoKi1Mq5E",
        "url": "",
        "data": {"first": {"value": "尊敬的用户"}, "keyword3": {"value": "[A1024]"}},
    }
    reply = official.send_template_message(token.token, message)
    assert reply["errcode"] == 0 and reply["msgid"]
    assert sims.wechat.app.template_messages == [message]
    sent = sims.wechat.app.requests_to("/cgi-bin/message/template/send")[-1]
    assert sent.body.isascii()  # sent as the controllers send it: \u escapes
    assert sent.header("content-type") == "application/json"


def test_token_knobs(sims: SimulatorSuite, official: WechatOfficialAccount) -> None:
    sims.wechat.app.token_expires_in = 7199
    assert official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET).expires_in == 7199
    sims.wechat.app.token_error = {"errcode": 45009, "errmsg": "reach max api daily quota limit"}
    with pytest.raises(ServiceRefused) as refused:
        official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET)
    assert refused.value.code == 45009
    assert refused.value.reply == sims.wechat.app.token_error


def test_refusals_carry_wechats_error_object(
    sims: SimulatorSuite, official: WechatOfficialAccount
) -> None:
    with pytest.raises(ServiceRefused) as wrong_secret:
        official.access_token(demo.WECHAT_APP_ID, "not-the-secret")
    assert wrong_secret.value.code == 40125

    token = official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET).token
    sims.wechat.app.expire_access_tokens()
    with pytest.raises(ServiceRefused) as expired:
        official.send_template_message(token, {"touser": "o", "template_id": "t", "data": {}})
    assert expired.value.code == 40001
    assert expired.value.reply["errmsg"].startswith("invalid credential")
    assert sims.wechat.app.template_messages == []
    with pytest.raises(ServiceRefused):
        official.jsapi_ticket(token)


def test_a_reply_that_is_not_json_is_malformed(
    sims: SimulatorSuite, official: WechatOfficialAccount
) -> None:
    sims.wechat.app.set_error_reply("/cgi-bin/token", 200, "<html>gateway</html>")
    with pytest.raises(MalformedReply):
        official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET)
    sims.wechat.app.set_error_reply("/cgi-bin/token", 200, json.dumps({"expires_in": 7200}))
    with pytest.raises(MalformedReply):
        official.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET)
