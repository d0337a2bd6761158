"""All five simulators together, each served on its own loopback port."""

from __future__ import annotations

import dataclasses
from collections.abc import Iterator
from typing import Any, Generic, TypeVar

from vantorel_host import demo_data as demo
from vantorel_simulators.base import Simulator
from vantorel_simulators.geocoder import Geocoder
from vantorel_simulators.keys import WechatPayKeys
from vantorel_simulators.ordering import OrderingService
from vantorel_simulators.relay import Relay
from vantorel_simulators.server import RunningServer, start
from vantorel_simulators.wechat import WechatPlatform
from vantorel_simulators.wechat_pay import WechatPay

SERVICES = ("wechat", "pay", "geocoder", "ordering", "relay")
SimulatorT = TypeVar("SimulatorT", bound=Simulator)


@dataclasses.dataclass
class Served(Generic[SimulatorT]):
    """A simulator (``app``, with its knobs and records) and the server that serves it."""

    app: SimulatorT
    server: RunningServer

    @property
    def url(self) -> str:
        return self.server.url


@dataclasses.dataclass
class SimulatorSuite:
    wechat: Served[WechatPlatform]
    pay: Served[WechatPay]
    geocoder: Served[Geocoder]
    ordering: Served[OrderingService]
    relay: Served[Relay]

    def __iter__(self) -> Iterator[tuple[str, Served[Simulator]]]:
        for name in SERVICES:
            yield name, getattr(self, name)

    def reset(self) -> None:
        for _, served in self:
            served.app.reset()

    def stop(self) -> None:
        for _, served in self:
            served.app.reset()  # releases requests held by a delay
            served.server.stop()


def build_simulators(keys: WechatPayKeys) -> dict[str, Simulator]:
    """The five simulators, knowing the demo app and the demo ordering accounts."""
    return {
        "wechat": WechatPlatform(apps={demo.WECHAT_APP_ID: demo.WECHAT_APP_SECRET}),
        "pay": WechatPay.from_keys(keys),
        "geocoder": Geocoder(),
        "ordering": OrderingService(accounts=dict(demo.ORDERING_ACCOUNTS)),
        "relay": Relay(),
    }


def start_all(
    keys: WechatPayKeys,
    *,
    host: str = "127.0.0.1",
    ports: dict[str, int] | None = None,
    quiet: bool = True,
) -> SimulatorSuite:
    """Start the five simulators; ``ports`` maps a service name to a port (0 or absent: any)."""
    ports = ports or {}
    started: dict[str, Served[Any]] = {}
    try:
        for name, app in build_simulators(keys).items():
            started[name] = Served(app, start(app, host, ports.get(name, 0), quiet=quiet))
    except BaseException:
        for served in started.values():
            served.server.stop()
        raise
    return SimulatorSuite(**started)


def seed_demo_logins(wechat: WechatPlatform) -> None:
    """Register the demo users' login codes, reusable, for ``make run``."""
    for code, openid, unionid, nickname in demo.WECHAT_USERS:
        wechat.register_code(code, openid, nickname, unionid, reusable=True)
