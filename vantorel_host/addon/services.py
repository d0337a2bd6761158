"""The outside services as the add-on's helpers reach them, built from the settings they are given
(``request.env.settings``, those of the application serving the request)."""

from __future__ import annotations

import functools
from typing import Any

from vantorel_host.addon.clients import (
    OrderingService,
    Relay,
    WechatOfficialAccount,
    WechatPayClient,
)
from vantorel_host.config import Settings


def settings_of(env: Any) -> Settings:
    """The settings an environment carries; an error names what is missing when it has none."""
    settings = env.settings
    if not isinstance(settings, Settings):
        raise RuntimeError("this environment carries no settings: make it with the application's")
    return settings


def wechat(settings: Settings) -> WechatOfficialAccount:
    return WechatOfficialAccount.from_settings(settings)


def ordering(settings: Settings) -> OrderingService:
    return OrderingService.from_settings(settings)


def relay(settings: Settings) -> Relay:
    return Relay.from_settings(settings)


def wechat_pay(settings: Settings, appid: str) -> WechatPayClient:
    """The WeChat Pay client of the merchant for the WeChat app ``appid``: its keys are loaded
    once for each settings and app."""
    return _wechat_pay(settings, appid)


@functools.lru_cache(maxsize=8)
def _wechat_pay(settings: Settings, appid: str) -> WechatPayClient:
    return WechatPayClient.from_settings(settings, appid)
