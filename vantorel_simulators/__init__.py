"""Simulators of the outside services, each a WSGI app speaking the service's format.

``vantorel_simulators.server.start(app)`` serves one on loopback;
``python -m vantorel_simulators`` serves all five.
"""

from vantorel_simulators.geocoder import Geocoder
from vantorel_simulators.ordering import OrderingService
from vantorel_simulators.relay import Relay
from vantorel_simulators.wechat import WechatPlatform
from vantorel_simulators.wechat_pay import WechatPay

__all__ = ["Geocoder", "OrderingService", "Relay", "WechatPay", "WechatPlatform"]
