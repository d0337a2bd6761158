"""Clients of the outside services: thin, bounded in time, with errors of their own."""

from host.addon.clients.errors import (
    InvalidNotification,
    MalformedReply,
    NotConfigured,
    ServiceError,
    ServiceRefused,
    ServiceUnavailable,
    UnverifiedReply,
)
from host.addon.clients.ordering import OrderingService
from host.addon.clients.relay import Relay
from host.addon.clients.wechat_official import AccessToken, WechatOfficialAccount
from host.addon.clients.wechat_pay import WechatPayClient

__all__ = [
    "AccessToken",
    "InvalidNotification",
    "MalformedReply",
    "NotConfigured",
    "OrderingService",
    "Relay",
    "ServiceError",
    "ServiceRefused",
    "ServiceUnavailable",
    "UnverifiedReply",
    "WechatOfficialAccount",
    "WechatPayClient",
]
