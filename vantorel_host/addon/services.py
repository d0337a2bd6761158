"""The outside services as the add-on's helpers reach them, built from the current settings."""

from __future__ import annotations

import functools
import threading

from vantorel_host.addon.clients import (
    OrderingService,
    Relay,
    WechatOfficialAccount,
    WechatPayClient,
)
from vantorel_host.config import Settings
from vantorel_host.redaction import register_secret

_lock = threading.Lock()
_settings = Settings()


def configure(settings: Settings) -> None:
    global _settings
    with _lock:
        _settings = settings
        _wechat_pay.cache_clear()
    register_secret(settings.wechat_pay_apiv3_key)


def settings() -> Settings:
    return _settings


def wechat() -> WechatOfficialAccount:
    return WechatOfficialAccount.from_settings(_settings)


def ordering() -> OrderingService:
    return OrderingService.from_settings(_settings)


def relay() -> Relay:
    return Relay.from_settings(_settings)


def wechat_pay(appid: str) -> WechatPayClient:
    """The WeChat Pay client of the merchant for the WeChat app ``appid`` (keys loaded once)."""
    return _wechat_pay(_settings, appid)


@functools.lru_cache(maxsize=8)
def _wechat_pay(settings: Settings, appid: str) -> WechatPayClient:
    return WechatPayClient.from_settings(settings, appid)
