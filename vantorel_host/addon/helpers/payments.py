"""WeChat Pay for the controllers: start a JSAPI payment, refund, ask for a trade state."""

from __future__ import annotations

import base64
import datetime
import decimal
import logging
import math
from typing import Any

from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from vantorel_host.addon import services
from vantorel_host.addon.clients import ServiceError, ServiceRefused, WechatPayClient
from vantorel_host.addon.helpers.money import fen_of
from vantorel_host.web import http

_logger = logging.getLogger(__name__)

DEFAULT_DESCRIPTION = "点餐订单"
# A prepay_id is valid for two hours at WeChat Pay; a payment started within them is resumed.
PREPAY_LIFETIME = datetime.timedelta(hours=2)


def _wechat_app() -> Any:
    return http.request.env["api.config"].sudo().search([("name", "=", "wxapi")], limit=1)


def _wechat_pay() -> WechatPayClient:
    """The WeChat Pay client of the shop's WeChat app, with the serving application's settings."""
    return services.wechat_pay(services.settings_of(http.request.env), _wechat_app().app_id or "")


def _failure(error: Exception) -> dict[str, Any]:
    message = error.reason if isinstance(error, ServiceRefused) else str(error)
    return {"code": 400, "message": message or "微信支付请求失败"}


def wx_api_payment(
    description: str | bool = False, amount: float = 0.0, openid: str = "", order: str = ""
) -> dict[str, Any]:
    """Start a JSAPI payment of ``amount`` fen for order number ``order``.

    Success: ``code`` 200 and ``data`` with ``prepay_id`` and the front end's payment
    parameters. A refusal or a failure: ``code`` 400 and WeChat's (or the failure's) message.
    """
    try:
        value = float(amount)
        if not math.isfinite(value):
            # NaN or Infinity never reach WeChat Pay (int() of them would raise besides).
            raise ValueError(f"not a finite amount: {amount!r}")
        fen = int(round(value))
        client = _wechat_pay()
        prepay_id = client.start_jsapi_order(
            description=description if isinstance(description, str) and description
            else DEFAULT_DESCRIPTION,
            amount=fen,
            openid=openid or "",
            out_trade_no=order or "",
        )
        return {
            "code": 200,
            "message": "success",
            "data": {"prepay_id": prepay_id, **client.payment_parameters(prepay_id)},
        }
    except (ServiceError, ValueError, TypeError) as error:
        _logger.warning("payment of %s not started: %s", order, error)
        return _failure(error)


def wx_api_payment_parameters(prepay_id: str) -> dict[str, Any]:
    """Fresh front-end payment parameters for a payment already started (``prepay_id``).

    The same reply as :func:`wx_api_payment`, without a new order at WeChat Pay.
    """
    try:
        client = _wechat_pay()
        parameters = client.payment_parameters(prepay_id)
    except (ServiceError, ValueError) as error:
        _logger.warning("payment parameters of %s not made: %s", prepay_id, error)
        return _failure(error)
    return {"code": 200, "message": "success", "data": {"prepay_id": prepay_id, **parameters}}


MAX_AMOUNT_DIGITS = 9  # yuan amounts below ten thousand million: more than any order


def yuan_to_fen(amount: Any) -> int:
    """Whole fen of a yuan amount given as text or number ("12.5" gives 1250)."""
    if isinstance(amount, float):
        amount = round(amount, 2)  # sums of float prices carry binary noise
    try:
        value = decimal.Decimal(str(amount).strip())
    except decimal.InvalidOperation:
        raise ValueError(f"not an amount: {amount!r}") from None
    if not value.is_finite():
        raise ValueError(f"not a finite amount: {amount!r}")
    if value.adjusted() > MAX_AMOUNT_DIGITS:
        # "1e999000" would be a million-digit integer: refused before any arithmetic on it
        raise ValueError(f"not an amount of this shop: {amount!r}")
    try:
        fen = value * 100
        whole = fen == fen.to_integral_value()
    except decimal.DecimalException:
        raise ValueError(f"not an amount: {amount!r}") from None
    if not whole or fen <= 0:
        raise ValueError(f"not a positive amount in yuan with at most two decimals: {amount!r}")
    return int(fen)


def wx_api_refund(
    out_refund_no: str = "",
    amount: Any = False,
    transaction_id: str = "",
    out_trade_no: str = "",
) -> dict[str, Any]:
    """Refund ``amount`` yuan (text; False for the whole order) of order ``out_trade_no``.

    Returns ``code`` 200 with WeChat's refund reply under ``data``, or ``code`` 400 with the
    reason the refund was not started.
    """
    try:
        orders = http.request.env["sale.order"].sudo()
        order = orders.search([("name", "=", out_trade_no)], limit=1) if out_trade_no else orders
        if not order:
            raise ValueError("退款订单不存在")
        total = yuan_to_fen(order.amount)
        refund = total if amount is False or amount is None else yuan_to_fen(amount)
        if refund > total:
            raise ValueError("退款金额超过订单金额")
        client = _wechat_pay()
        reply = client.refund(
            out_refund_no=out_refund_no,
            refund=refund,
            total=total,
            out_trade_no=out_trade_no,
            transaction_id=transaction_id or order.transaction_id or None,
        )
        return {"code": 200, "message": "success", "data": reply}
    except (ServiceError, ValueError, TypeError) as error:
        _logger.warning("refund %s of %s not started: %s", out_refund_no, out_trade_no, error)
        return _failure(error)


def wx_api_query(out_trade_no: str) -> dict[str, Any] | None:
    """The payment of ``out_trade_no`` as WeChat Pay reports it: ``trade_state``,
    ``transaction_id`` (absent until paid), ``amount``, ``appid`` and ``mchid``; None when
    WeChat Pay cannot be asked."""
    try:
        reply = _wechat_pay().query(out_trade_no)
    except (ServiceError, ValueError) as error:
        _logger.warning("payment of %s unknown: %s", out_trade_no, error)
        return None
    return {
        "trade_state": reply.get("trade_state"),
        "transaction_id": reply.get("transaction_id") or False,
        "amount": reply.get("amount") or {},
        "appid": reply.get("appid"),
        "mchid": reply.get("mchid"),
    }


def wx_api_close(out_trade_no: str) -> str | None:
    """Close the WeChat Pay order ``out_trade_no`` so that it can no longer be paid.

    ``"closed"`` when it is closed (or WeChat Pay never had it), ``"paid"`` when WeChat Pay
    refuses because it was paid, None when WeChat Pay cannot be asked.
    """
    try:
        _wechat_pay().close(out_trade_no)
    except ServiceRefused as error:
        if error.code == "ORDERPAID":
            return "paid"
        if error.code == "ORDER_NOT_EXIST":
            return "closed"
        _logger.warning("payment of %s not closed: %s", out_trade_no, error)
        return None
    except (ServiceError, ValueError) as error:
        _logger.warning("payment of %s not closed: %s", out_trade_no, error)
        return None
    return "closed"


def wx_api_refund_query(out_refund_no: str) -> dict[str, Any] | None:
    """The refund ``out_refund_no`` as WeChat Pay reports it; ``{}`` when WeChat Pay never
    accepted it; None when WeChat Pay cannot be asked."""
    try:
        return _wechat_pay().query_refund(out_refund_no)
    except ServiceRefused as error:
        if error.code == "RESOURCE_NOT_EXISTS":
            return {}
        _logger.warning("refund %s unknown: %s", out_refund_no, error)
        return None
    except (ServiceError, ValueError) as error:
        _logger.warning("refund %s unknown: %s", out_refund_no, error)
        return None


def wechat_pay_signature_ok(headers: Any, body: bytes | str) -> bool:
    """Whether a notification's ``Wechatpay-Signature`` verifies with the WeChat Pay public key.

    A notification without the header is left to the AES-GCM check alone. One with the header
    must be signed (RSA-SHA256 over timestamp, nonce and body) by the key configured as the
    WeChat Pay public key.
    """
    signature = headers.get("Wechatpay-Signature")
    if signature is None:
        return True
    text = body.decode("utf-8", errors="replace") if isinstance(body, bytes) else body
    message = (
        f"{headers.get('Wechatpay-Timestamp', '')}\n{headers.get('Wechatpay-Nonce', '')}\n{text}\n"
    )
    try:
        key = serialization.load_pem_public_key(
            services.settings_of(http.request.env).pem("wechat_pay_public_key").encode("ascii")
        )
        if not isinstance(key, rsa.RSAPublicKey):
            raise TypeError("WeChat Pay's public key is not an RSA key")
        key.verify(
            base64.b64decode(signature, validate=True),
            message.encode("utf-8"),
            padding.PKCS1v15(),
            hashes.SHA256(),
        )
    except (InvalidSignature, ValueError, TypeError, UnsupportedAlgorithm, AttributeError):
        _logger.warning("a WeChat Pay notification whose signature does not verify was ignored")
        return False
    return True


def payment_mismatches(order: Any, payment: dict[str, Any]) -> list[str]:
    """What of a payment WeChat Pay reports does not match ``order`` and the shop: the names
    of ``amount.total`` (fen), ``appid`` and ``mchid`` where they differ."""
    amount = payment.get("amount")
    total = amount.get("total") if isinstance(amount, dict) else None
    mismatches = []
    if total != fen_of(order.amount):
        mismatches.append("amount.total")
    appid = _wechat_app().app_id
    if not appid or payment.get("appid") != appid:
        mismatches.append("appid")
    mchid = services.settings_of(order.env).wechat_pay_mchid
    if not mchid or payment.get("mchid") != mchid:
        mismatches.append("mchid")
    return mismatches
