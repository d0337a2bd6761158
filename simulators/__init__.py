"""Simulators of the outside services, each a WSGI app speaking the service's format.

``simulators.server.start(app)`` serves one on loopback; ``python -m simulators`` serves all five.
"""

from simulators.geocoder import Geocoder
from simulators.ordering import OrderingService
from simulators.relay import Relay
from simulators.wechat import WechatPlatform
from simulators.wechat_pay import WechatPay

__all__ = ["Geocoder", "OrderingService", "Relay", "WechatPay", "WechatPlatform"]
