"""Host module of CouponController, OrderController, UserController and WxApiController.

Everything imported here is the controllers' environment: their texts use these names as
free names. ``datetime`` and ``time`` are the standard modules.
"""

# ruff: noqa: F401  (the names below are used by the loaded controller texts)

import base64
import datetime
import hashlib
import json
import time
from datetime import timedelta

import pytz
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

import vantorel
from vantorel_host.addon.helpers import (
    PREPAY_LIFETIME,
    check_order_request,
    coupon_in_validity,
    create_api_log,
    create_tuk_order,
    expire_order,
    generate_token,
    get_error_message,
    lock_order,
    login_user,
    order_fail_push,
    place_order,
    post_pick_message,
    record_payment,
    settle_order,
    record_refund_status,
    refund_undelivered,
    refundable_fen,
    sale_price,
    start_refund,
    validate_token,
    wx_api_payment,
    wx_api_payment_parameters,
    payment_mismatches,
    wechat_pay_signature_ok,
    wx_api_query,
    wx_api_refund,
)
from vantorel_host.addon.controllers.settings_names import http_timeout, setting, outside_services
from vantorel_host.addon.outbound import TimeoutSession
from vantorel_host.web import http
from vantorel_host.web.http import request

# Bound once; each reads the serving application's settings when a controller uses it.
requests = TimeoutSession(http_timeout, outside_services)
WECHAT_API_URL = setting(lambda settings: settings.wechat_api_url.rstrip("/"))
ORDERING_URL = setting(lambda settings: settings.ordering_url.rstrip("/"))
RELAY_URL = setting(lambda settings: settings.relay_url.rstrip("/"))
FRONTEND_URL = setting(lambda settings: settings.frontend_url)
APIV3_KEY = setting(lambda settings: settings.wechat_pay_apiv3_key)

CouponController = vantorel.load_coupon_controller_0(locals())
OrderController = vantorel.load_order_controller_2(locals())
UserController = vantorel.load_user_controller_3(locals())
WxApiController = vantorel.load_wx_api_controller_4(locals())
