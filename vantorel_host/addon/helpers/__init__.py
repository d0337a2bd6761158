"""Helpers that the controllers call by name from their host module's globals."""

from vantorel_host.addon.helpers.coupons import coupon_in_validity
from vantorel_host.addon.helpers.logs import create_api_log
from vantorel_host.addon.helpers.notices import post_pick_message
from vantorel_host.addon.helpers.order_checks import check_order_request, sale_price
from vantorel_host.addon.helpers.ordering import (
    create_tuk_order,
    get_error_message,
    order_fail_push,
    tuk_login,
)
from vantorel_host.addon.helpers.orders import (
    confirm_payment,
    expire_order,
    place_order,
    record_payment,
    refund_cancelled_order,
    settle_order,
    settle_refund,
)
from vantorel_host.addon.helpers.payments import (
    PREPAY_LIFETIME,
    payment_mismatches,
    wechat_pay_signature_ok,
    wx_api_payment,
    wx_api_payment_parameters,
    wx_api_query,
    wx_api_refund,
)
from vantorel_host.addon.helpers.refunds import (
    lock_order,
    record_refund_status,
    refund_undelivered,
    refundable_fen,
    start_refund,
)
from vantorel_host.addon.helpers.tokens import generate_token, login_user, validate_token

__all__ = [
    "PREPAY_LIFETIME",
    "check_order_request",
    "confirm_payment",
    "coupon_in_validity",
    "create_api_log",
    "create_tuk_order",
    "expire_order",
    "generate_token",
    "get_error_message",
    "lock_order",
    "login_user",
    "order_fail_push",
    "place_order",
    "post_pick_message",
    "record_payment",
    "record_refund_status",
    "refund_cancelled_order",
    "refund_undelivered",
    "refundable_fen",
    "sale_price",
    "settle_order",
    "settle_refund",
    "start_refund",
    "tuk_login",
    "validate_token",
    "wx_api_payment",
    "wx_api_payment_parameters",
    "payment_mismatches",
    "wechat_pay_signature_ok",
    "wx_api_query",
    "wx_api_refund",
]
