"""The ordering service: ``TUKCore.asmx`` calls, account login and the auto-order endpoint."""

from __future__ import annotations

import hashlib
import json
import time
from datetime import datetime
from typing import Any

import requests

from vantorel_host.addon.clients.errors import MalformedReply, ServiceRefused
from vantorel_host.addon.clients.transport import JsonService
from vantorel_host.config import Settings

# The secret that the ordering service expects inside the auto-order token.
AUTO_ORDER_SECRET = "Rq4mT7Zw"
TOKEN_EXPIRED = -2


def auto_order_token(userid: Any, ts: str, productid: Any, orderno: Any) -> str:
    """MD5 (lower-case hex) of "{userid}#{ts}#{secret}#{productid}#{orderno}"."""
    text = f"{userid}#{ts}#{AUTO_ORDER_SECRET}#{productid}#{orderno}"
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class OrderingService(JsonService):
    service = "ordering service"

    @classmethod
    def from_settings(cls, settings: Settings, session: requests.Session | None = None
                      ) -> OrderingService:
        return cls(settings.ordering_url, session, settings.http_timeout)

    def call(self, endpoint: str, payload: dict[str, Any]) -> dict[str, Any]:
        """POST ``payload`` to ``/TUKCore.asmx/<endpoint>``; the decoded reply, as it came."""
        path = "/TUKCore.asmx/" + endpoint
        return self._object(self._send("POST", path, json=payload), path)

    def data(self, endpoint: str, envelope: dict[str, Any]) -> Any:
        """The decoded ``d.data`` of a successful reply; a non-zero ``d.code`` is a refusal."""
        inner = envelope.get("d")
        if not isinstance(inner, dict) or "code" not in inner:
            raise MalformedReply(self.service, f"{endpoint}: no d.code in the reply",
                                 body=json.dumps(envelope, ensure_ascii=False))
        if inner["code"] != 0:
            raise ServiceRefused(self.service, inner["code"], str(inner.get("msg", "")),
                                 reply=envelope)
        try:
            return json.loads(inner["data"])
        except (KeyError, TypeError, ValueError) as error:
            raise MalformedReply(self.service, f"{endpoint}: d.data is not JSON text",
                                 body=json.dumps(envelope, ensure_ascii=False)) from error

    def login(self, ticket: str, deviceid: str) -> str:
        """Log an account in; returns its new token."""
        endpoint = "TUK_Login"
        data = self.data(endpoint, self.call(endpoint, {"ticket": ticket, "deviceid": deviceid}))
        token = data.get("token") if isinstance(data, dict) else None
        if not isinstance(token, str) or not token:
            raise MalformedReply(self.service, f"{endpoint}: no token in d.data",
                                 body=json.dumps(data, ensure_ascii=False))
        return token

    def auto_order(
        self,
        *,
        userid: int,
        productid: int,
        orderno: str,
        sku: str,
        skuid: str,
        num: int,
        price: int | float,
        indate: str | None = None,
        now: float | None = None,
    ) -> str:
        """Place an automatic order; returns the relay's job id (the end of the reply's url)."""
        path = "/tukautoorder.aspx"
        now = time.time() if now is None else now
        ts = str(int(now))
        body = {
            "userid": userid,
            "productid": productid,
            "orderno": orderno,
            "sku": sku,
            "skuid": skuid,
            "num": num,
            "price": price,
            "indate": indate or datetime.fromtimestamp(now).strftime("%Y-%m-%d %H:%M:%S"),
        }
        headers = {"token": auto_order_token(userid, ts, productid, orderno), "ts": ts, "sn": "1"}
        response = self._send("POST", path, json=body, headers=headers)
        if response.status_code != 200:
            refusal = _refusal(response)
            if refusal is not None:
                raise ServiceRefused(self.service, refusal.get("code", response.status_code),
                                     str(refusal.get("msg", "")), status=response.status_code,
                                     reply=refusal)
        reply = self._object(response, path)
        url = reply.get("url")
        if not isinstance(url, str):
            raise MalformedReply(self.service, f"{path}: no url in the reply",
                                 body=response.text)
        job_id = url.rsplit("/", 1)[-1]
        if not job_id:
            # An empty id would be handed to the relay and never resolve.
            raise MalformedReply(self.service, f"{path}: the url {url!r} names no job",
                                 body=response.text)
        return job_id


def _refusal(response: requests.Response) -> dict[str, Any] | None:
    try:
        decoded = json.loads(response.content.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    return decoded if isinstance(decoded, dict) and "msg" in decoded else None
