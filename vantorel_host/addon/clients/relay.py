"""The automatic-ordering relay: order detail of a job, and the query of its outcome."""

from __future__ import annotations

import json
from typing import Any

import requests

from vantorel_host.addon.clients.errors import MalformedReply
from vantorel_host.addon.clients.transport import JsonService
from vantorel_host.config import Settings


class Relay(JsonService):
    service = "relay"

    @classmethod
    def from_settings(cls, settings: Settings, session: requests.Session | None = None) -> Relay:
        return cls(settings.relay_url, session, settings.http_timeout)

    def update_order_detail(self, uuid: str, mutildata: str, orderdetail: str) -> int:
        """Hand over the order detail of job ``uuid``; returns ``d.code`` (0: accepted).

        ``mutildata`` and ``orderdetail`` are JSON texts, sent as they are.
        """
        path = "/Core.asmx/TUK_Auto_UpdateOrderDetail"
        body = {"mutildata": mutildata, "orderdetail": orderdetail, "uuid": uuid}
        return self._code(self._call(path, body), path)

    def get_done_order(self, uuid: str) -> dict[str, Any]:
        """The decoded reply of the result query of job ``uuid``, its ``d.code`` checked present."""
        path = "/Core.asmx/TUK_Auto_GetDoneOrder"
        reply = self._call(path, {"uuid": uuid})
        self._code(reply, path)
        return reply

    def _call(self, path: str, body: dict[str, Any]) -> dict[str, Any]:
        return self._object(self._send("POST", path, json=body), path)

    def _code(self, reply: dict[str, Any], path: str) -> int:
        inner = reply.get("d")
        code = inner.get("code") if isinstance(inner, dict) else None
        if not isinstance(code, int) or isinstance(code, bool):
            raise MalformedReply(self.service, f"{path}: no d.code in the reply",
                                 body=json.dumps(reply, ensure_ascii=False))
        return code
