"""Clients of the outside services: thin, bounded in time, with errors of their own."""

from vantorel_host.addon.clients.errors import (
    InvalidNotification,
    MalformedReply,
    NotConfigured,
    ServiceError,
    ServiceRefused,
    ServiceUnavailable,
    UnverifiedReply,
)
from vantorel_host.addon.clients.ordering import OrderingService
from vantorel_host.addon.clients.relay import Relay
from vantorel_host.addon.clients.wechat_official import AccessToken, WechatOfficialAccount
from vantorel_host.addon.clients.wechat_pay import WechatPayClient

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
