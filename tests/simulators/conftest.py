"""A notify endpoint of a merchant for the WeChat Pay tests, and the clients under test."""

from __future__ import annotations

import dataclasses
import json
import threading
from collections.abc import Iterator

import pytest
from werkzeug.wrappers import Request, Response

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import (
    OrderingService,
    Relay,
    WechatOfficialAccount,
    WechatPayClient,
)
from vantorel_host.config import Settings
from vantorel_simulators.server import start
from vantorel_simulators.suite import SimulatorSuite


@dataclasses.dataclass
class Notice:
    path: str
    headers: dict[str, str]
    body: bytes


class NotifyReceiver:
    """A merchant's notify endpoint: keeps what it receives and acknowledges as WeChat expects."""

    def __init__(self) -> None:
        self.notices: list[Notice] = []
        self._lock = threading.Lock()

    def __call__(self, environ: dict, start_response):
        request = Request(environ)
        with self._lock:
            self.notices.append(
                Notice(request.path, dict(request.headers.items()), request.get_data())
            )
        body = json.dumps({"code": "SUCCESS", "message": "成功"}).encode()
        return Response(body, content_type="application/json")(environ, start_response)


@dataclasses.dataclass
class Receiver:
    app: NotifyReceiver
    url: str


@pytest.fixture
def receiver() -> Iterator[Receiver]:
    app = NotifyReceiver()
    server = start(app)
    try:
        yield Receiver(app, server.url)
    finally:
        server.stop()


@pytest.fixture
def pay_settings(simulator_settings: Settings, receiver: Receiver) -> Settings:
    return simulator_settings.replace(
        wechat_pay_notify_url=receiver.url + "/api/wechat_pay_notify",
        wechat_refund_notify_url=receiver.url + "/api/wechat_refund_notify",
    )


@pytest.fixture
def pay(pay_settings: Settings, sims: SimulatorSuite) -> WechatPayClient:
    return WechatPayClient.from_settings(pay_settings, demo.WECHAT_APP_ID)


@pytest.fixture
def official(simulator_settings: Settings, sims: SimulatorSuite) -> WechatOfficialAccount:
    return WechatOfficialAccount.from_settings(simulator_settings)


@pytest.fixture
def ordering(simulator_settings: Settings, sims: SimulatorSuite) -> OrderingService:
    return OrderingService.from_settings(simulator_settings)


@pytest.fixture
def relay(simulator_settings: Settings, sims: SimulatorSuite) -> Relay:
    return Relay.from_settings(simulator_settings)
