"""WeChat Official Account API: access token, JS-SDK ticket, template messages.

WeChat answers HTTP 200 for refusals too, with ``errcode`` and ``errmsg`` in the body; those
become ``ServiceRefused`` carrying the decoded object.
"""

from __future__ import annotations

import dataclasses
import json
from typing import Any

import requests

from vantorel_host.addon.clients.errors import MalformedReply, ServiceRefused
from vantorel_host.addon.clients.transport import JsonService
from vantorel_host.config import Settings


@dataclasses.dataclass(frozen=True)
class AccessToken:
    token: str
    expires_in: int


class WechatOfficialAccount(JsonService):
    service = "WeChat"

    @classmethod
    def from_settings(cls, settings: Settings, session: requests.Session | None = None
                      ) -> WechatOfficialAccount:
        return cls(settings.wechat_api_url, session, settings.http_timeout)

    def access_token(self, appid: str, secret: str) -> AccessToken:
        path = "/cgi-bin/token"
        reply = self._get(path, {"grant_type": "client_credential", "appid": appid,
                                 "secret": secret})
        token, expires_in = reply.get("access_token"), reply.get("expires_in")
        if not isinstance(token, str) or not token or not isinstance(expires_in, int):
            raise MalformedReply(self.service, f"{path}: no access_token or expires_in",
                                 body=json.dumps(reply))
        return AccessToken(token, expires_in)

    def jsapi_ticket(self, access_token: str) -> str:
        path = "/cgi-bin/ticket/getticket"
        reply = self._get(path, {"access_token": access_token, "type": "jsapi"})
        ticket = reply.get("ticket")
        if not isinstance(ticket, str) or not ticket:
            raise MalformedReply(self.service, f"{path}: no ticket", body=json.dumps(reply))
        return ticket

    def send_template_message(self, access_token: str, message: dict[str, Any]) -> dict[str, Any]:
        """Send a template message; returns WeChat's reply (``errcode`` 0, ``msgid``)."""
        path = "/cgi-bin/message/template/send"
        response = self._send(
            "POST", path, params={"access_token": access_token},
            data=json.dumps(message).encode("ascii"),
            headers={"Content-Type": "application/json"},
        )
        return self._checked(self._object(response, path))

    def _get(self, path: str, params: dict[str, str]) -> dict[str, Any]:
        return self._checked(self._object(self._send("GET", path, params=params), path))

    def _checked(self, reply: dict[str, Any]) -> dict[str, Any]:
        errcode = reply.get("errcode", 0)
        if errcode != 0:
            raise ServiceRefused(self.service, errcode, str(reply.get("errmsg", "")), reply=reply)
        return reply
