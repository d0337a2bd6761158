"""The WeChat platform: web authorisation (``sns``) and the Official Account API (``cgi-bin``).

``sns`` replies come as WeChat sends them: ``Content-Type: text/plain`` without a charset and
UTF-8 JSON with non-ASCII characters written raw, so that a client reading the body as
ISO-8859-1 (what HTTP implies for text without a charset) sees mojibake.
"""

from __future__ import annotations

import dataclasses
import json
import secrets
import time
from typing import Any

from werkzeug.routing import Rule
from werkzeug.wrappers import Request, Response

from vantorel_simulators.base import Simulator

SNS_CONTENT_TYPE = "text/plain"
CGI_CONTENT_TYPE = "application/json; encoding=utf-8"

INVALID_CODE = {"errcode": 40029, "errmsg": "invalid code"}
CODE_USED = {"errcode": 40163, "errmsg": "code been used"}
INVALID_APPID = {"errcode": 40013, "errmsg": "invalid appid"}
INVALID_SECRET = {"errcode": 40125, "errmsg": "invalid appsecret"}
INVALID_GRANT_TYPE = {"errcode": 40002, "errmsg": "invalid grant_type"}
INVALID_CREDENTIAL = {
    "errcode": 40001,
    "errmsg": "invalid credential, access_token is invalid or not latest",
}
INVALID_OPENID = {"errcode": 40003, "errmsg": "invalid openid"}
INVALID_TEMPLATE_ID = {"errcode": 40037, "errmsg": "invalid template_id"}
DATA_FORMAT_ERROR = {"errcode": 47001, "errmsg": "data format error"}
MISSING_TICKET_TYPE = {"errcode": 40097, "errmsg": "invalid args"}

_NICKNAME_SLOT = "\x00nickname\x00"


@dataclasses.dataclass
class WechatUser:
    openid: str
    nickname: str
    unionid: str | None = None
    escape_nickname: bool = False  # send the nickname as \u escapes instead of raw UTF-8


@dataclasses.dataclass
class LoginCode:
    openid: str
    appid: str | None = None  # None: valid for every app
    reusable: bool = False
    used: bool = False


@dataclasses.dataclass
class _Grant:
    appid: str
    openid: str | None
    expires_at: float


def _new_token(prefix: str = "") -> str:
    return prefix + secrets.token_urlsafe(48)[:64]


class WechatPlatform(Simulator):
    name = "wechat"

    def __init__(self, apps: dict[str, str] | None = None) -> None:
        self._initial_apps = dict(apps or {})
        super().__init__()

    def routes(self) -> list[Rule]:
        return [
            Rule("/sns/oauth2/access_token", endpoint="sns_access_token", methods=["GET"]),
            Rule("/sns/userinfo", endpoint="sns_userinfo", methods=["GET"]),
            Rule("/cgi-bin/token", endpoint="cgi_token", methods=["GET"]),
            Rule("/cgi-bin/ticket/getticket", endpoint="cgi_ticket", methods=["GET"]),
            Rule("/cgi-bin/message/template/send", endpoint="template_send", methods=["POST"]),
            # Not WeChat's: lets the demo show the notices a user would have received.
            Rule("/_simulator/template_messages", endpoint="sent_messages", methods=["GET"]),
        ]

    def reset_state(self) -> None:
        self.apps: dict[str, str] = dict(self._initial_apps)
        self.users: dict[str, WechatUser] = {}
        self.codes: dict[str, LoginCode] = {}
        self._sns_tokens: dict[str, _Grant] = {}
        self._access_tokens: dict[str, _Grant] = {}
        self.tickets: dict[str, str] = {}  # ticket -> the access token it was issued for
        self.template_messages: list[dict[str, Any]] = []
        # Knobs: lifetime announced by cgi-bin/token, and an object to answer instead of a token.
        self.token_expires_in: int = 7200
        self.token_error: dict[str, Any] | None = None
        # Template ids the account owns; None accepts any non-empty id.
        self.template_ids: set[str] | None = None

    # -- knobs ------------------------------------------------------------------------------
    def add_app(self, appid: str, secret: str) -> None:
        with self._lock:
            self.apps[appid] = secret

    def register_code(
        self,
        code: str,
        openid: str,
        nickname: str = "",
        unionid: str | None = None,
        *,
        escape_nickname: bool = False,
        appid: str | None = None,
        reusable: bool = False,
    ) -> None:
        """Let ``code`` log in the user ``openid`` (created or replaced with these details).

        A code is good for one exchange, as on WeChat, unless ``reusable``.
        """
        with self._lock:
            self.users[openid] = WechatUser(openid, nickname, unionid, escape_nickname)
            self.codes[code] = LoginCode(openid, appid, reusable)

    def expire_access_tokens(self) -> None:
        """Make every access token issued so far invalid, as after a secret reset."""
        with self._lock:
            self._access_tokens.clear()
            self._sns_tokens.clear()

    def valid_access_token(self) -> str | None:
        """The most recently issued Official Account token that is still valid."""
        with self._lock:
            now = time.time()
            live = [t for t, g in self._access_tokens.items() if g.expires_at > now]
            return live[-1] if live else None

    # -- web authorisation ----------------------------------------------------------------
    def sns_access_token(self, request: Request) -> Response:
        args = request.args
        with self._lock:
            refusal = self._check_app(args.get("appid"), args.get("secret"))
            if refusal is not None:
                return self._sns_reply(refusal)
            if args.get("grant_type") != "authorization_code":
                return self._sns_reply(INVALID_GRANT_TYPE)
            login = self.codes.get(args.get("code", ""))
            if login is None or (login.appid is not None and login.appid != args["appid"]):
                return self._sns_reply(INVALID_CODE)
            if login.used and not login.reusable:
                return self._sns_reply(CODE_USED)
            login.used = True
            user = self.users[login.openid]
            token = _new_token()
            self._sns_tokens[token] = _Grant(args["appid"], user.openid, time.time() + 7200)
            reply: dict[str, Any] = {
                "access_token": token,
                "expires_in": 7200,
                "refresh_token": _new_token(),
                "openid": user.openid,
                "scope": "snsapi_userinfo",
            }
            if user.unionid is not None:
                reply["unionid"] = user.unionid
        return self._sns_reply(reply)

    def sns_userinfo(self, request: Request) -> Response:
        args = request.args
        with self._lock:
            grant = self._sns_tokens.get(args.get("access_token", ""))
            if grant is None or grant.expires_at <= time.time():
                return self._sns_reply(INVALID_CREDENTIAL)
            if grant.openid is None or args.get("openid") != grant.openid:
                return self._sns_reply(INVALID_OPENID)
            user = self.users[grant.openid]
        reply: dict[str, Any] = {
            "openid": user.openid,
            "nickname": _NICKNAME_SLOT,
            "sex": 0,
            "language": "",
            "city": "",
            "province": "",
            "country": "",
            "headimgurl": "https://thirdwx.qlogo.cn/mmopen/vi_32/" + user.openid + "/132",
            "privilege": [],
        }
        if user.unionid is not None:
            reply["unionid"] = user.unionid
        text = json.dumps(reply, ensure_ascii=False)
        nickname = json.dumps(user.nickname, ensure_ascii=user.escape_nickname)
        text = text.replace(json.dumps(_NICKNAME_SLOT, ensure_ascii=False), nickname, 1)
        return Response(text.encode("utf-8"), content_type=SNS_CONTENT_TYPE)

    # -- Official Account -------------------------------------------------------------------
    def cgi_token(self, request: Request) -> Response:
        args = request.args
        with self._lock:
            if self.token_error is not None:
                return self._cgi_reply(self.token_error)
            if args.get("grant_type") != "client_credential":
                return self._cgi_reply(INVALID_GRANT_TYPE)
            refusal = self._check_app(args.get("appid"), args.get("secret"))
            if refusal is not None:
                return self._cgi_reply(refusal)
            token = _new_token()
            lifetime = self.token_expires_in
            self._access_tokens[token] = _Grant(args["appid"], None, time.time() + max(lifetime, 0))
        return self._cgi_reply({"access_token": token, "expires_in": lifetime})

    def cgi_ticket(self, request: Request) -> Response:
        args = request.args
        with self._lock:
            if self._access_grant(args.get("access_token")) is None:
                return self._cgi_reply(INVALID_CREDENTIAL)
            if args.get("type") != "jsapi":
                return self._cgi_reply(MISSING_TICKET_TYPE)
            ticket = _new_token("sM4AOVdWfPE4DxkXGEs8V")[:86]
            self.tickets[ticket] = args["access_token"]
        return self._cgi_reply({"errcode": 0, "errmsg": "ok", "ticket": ticket, "expires_in": 7200})

    def template_send(self, request: Request) -> Response:
        with self._lock:
            if self._access_grant(request.args.get("access_token")) is None:
                return self._cgi_reply(INVALID_CREDENTIAL)
            try:
                message = json.loads(request.get_data().decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                return self._cgi_reply(DATA_FORMAT_ERROR)
            if not isinstance(message, dict) or not isinstance(message.get("data", {}), dict):
                return self._cgi_reply(DATA_FORMAT_ERROR)
            if not message.get("touser"):
                return self._cgi_reply(INVALID_OPENID)
            template_id = message.get("template_id")
            if not template_id or (
                self.template_ids is not None and template_id not in self.template_ids
            ):
                return self._cgi_reply(INVALID_TEMPLATE_ID)
            self.template_messages.append(message)
            msgid = 2_000_000_000 + len(self.template_messages)
        return self._cgi_reply({"errcode": 0, "errmsg": "ok", "msgid": msgid})

    # -- helpers ----------------------------------------------------------------------------
    def sent_messages(self, request: Request) -> Response:
        touser = request.args.get("touser")
        sent = [m for m in self.template_messages if touser is None or m.get("touser") == touser]
        return self._cgi_reply({"messages": sent})

    def _check_app(self, appid: str | None, secret: str | None) -> dict[str, Any] | None:
        if appid not in self.apps:
            return INVALID_APPID
        if self.apps[appid] != secret:
            return INVALID_SECRET
        return None

    def _access_grant(self, token: str | None) -> _Grant | None:
        grant = self._access_tokens.get(token or "")
        if grant is None or grant.expires_at <= time.time():
            return None
        return grant

    @staticmethod
    def _sns_reply(payload: dict[str, Any]) -> Response:
        body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        return Response(body, content_type=SNS_CONTENT_TYPE)

    @staticmethod
    def _cgi_reply(payload: dict[str, Any]) -> Response:
        body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        return Response(body, content_type=CGI_CONTENT_TYPE)
