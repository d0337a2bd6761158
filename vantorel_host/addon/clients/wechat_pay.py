"""WeChat Pay APIv3 through the ``wechatpayv3`` SDK in public-key mode.

The SDK signs each request with the merchant key and verifies each reply with the WeChat Pay
public key. Its gateway is fixed to WeChat's host; we point it at the configured base URL so
that tests and ``make run`` reach the simulator. The SDK makes its own HTTP calls (not through
a session of ours), bounded by the ``timeout`` given to it.
"""

from __future__ import annotations

import base64
import binascii
import gzip
import hashlib
import hmac
import json
import time
import uuid
from typing import Any

import requests
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from wechatpayv3 import WeChatPay, WeChatPayType

from vantorel_host.addon.clients.errors import (
    InvalidNotification,
    MalformedReply,
    NotConfigured,
    ServiceRefused,
    ServiceUnavailable,
    UnverifiedReply,
)
from vantorel_host.addon.clients.transport import DEFAULT_TIMEOUT
from vantorel_host.config import Settings

SERVICE = "WeChat Pay"


class WechatPayClient:
    def __init__(
        self,
        *,
        base_url: str,
        mchid: str,
        appid: str,
        private_key: str,
        cert_serial_no: str,
        apiv3_key: str,
        public_key: str,
        public_key_id: str,
        notify_url: str,
        refund_notify_url: str | None = None,
        timeout: float = DEFAULT_TIMEOUT,
    ) -> None:
        missing = [name for name, value in (
            ("merchant id", mchid), ("app id", appid), ("merchant private key", private_key),
            ("merchant certificate serial", cert_serial_no), ("APIv3 key", apiv3_key),
            ("WeChat Pay public key", public_key), ("WeChat Pay public key id", public_key_id),
        ) if not value]
        if missing:
            # Without the public key the SDK would fall back to fetching platform
            # certificates over the network while being constructed.
            raise NotConfigured(SERVICE, "missing " + ", ".join(missing))
        if len(apiv3_key.encode("utf-8")) != 32:
            raise NotConfigured(SERVICE, "the APIv3 key must be 32 bytes")
        self.appid = appid
        self.apiv3_key = apiv3_key
        self.refund_notify_url = refund_notify_url
        try:
            self._sdk = WeChatPay(
                wechatpay_type=WeChatPayType.JSAPI,
                mchid=mchid,
                private_key=private_key,
                cert_serial_no=cert_serial_no,
                appid=appid,
                apiv3_key=apiv3_key,
                notify_url=notify_url,
                public_key=public_key,
                public_key_id=public_key_id,
                timeout=timeout,
            )
        except Exception as error:  # the SDK reports unreadable keys as bare Exception
            raise NotConfigured(SERVICE, str(error)) from error
        self._sdk._core._gate_way = base_url.rstrip("/")

    @classmethod
    def from_settings(cls, settings: Settings, appid: str) -> WechatPayClient:
        """A client for the merchant of ``settings`` paying into the WeChat app ``appid``."""
        return cls(
            base_url=settings.wechat_pay_api_url,
            mchid=settings.wechat_pay_mchid,
            appid=appid,
            private_key=settings.pem("wechat_pay_private_key"),
            cert_serial_no=settings.wechat_pay_cert_serial,
            apiv3_key=settings.wechat_pay_apiv3_key,
            public_key=settings.pem("wechat_pay_public_key"),
            public_key_id=settings.wechat_pay_public_key_id,
            notify_url=settings.wechat_pay_notify_url,
            refund_notify_url=settings.wechat_refund_notify_url,
            timeout=settings.http_timeout,
        )

    # -- payments ---------------------------------------------------------------------------
    def start_jsapi_order(
        self, *, description: str, amount: int, openid: str, out_trade_no: str
    ) -> str:
        """Open a JSAPI payment of ``amount`` fen; returns its ``prepay_id``."""
        _require_text(description=description, openid=openid, out_trade_no=out_trade_no)
        _require_fen(amount=amount)
        reply = self._call(
            "/v3/pay/transactions/jsapi",
            lambda: self._sdk.pay(
                description=description,
                out_trade_no=out_trade_no,
                amount={"total": amount, "currency": "CNY"},
                payer={"openid": openid},
            ),
        )
        prepay_id = reply.get("prepay_id")
        if not isinstance(prepay_id, str) or not prepay_id:
            raise MalformedReply(SERVICE, "jsapi: no prepay_id in the reply", body=str(reply))
        return prepay_id

    def payment_parameters(self, prepay_id: str) -> dict[str, str]:
        """What the front end passes to ``WeixinJSBridge`` ``getBrandWCPayRequest``."""
        timestamp = str(int(time.time()))
        nonce = uuid.uuid4().hex.upper()
        package = "prepay_id=" + prepay_id
        return {
            "appId": self.appid,
            "timeStamp": timestamp,
            "nonceStr": nonce,
            "package": package,
            "signType": "RSA",
            "paySign": self._sdk.sign([self.appid, timestamp, nonce, package]),
        }

    def query(self, out_trade_no: str) -> dict[str, Any]:
        """The payment of ``out_trade_no`` as WeChat Pay knows it."""
        _require_text(out_trade_no=out_trade_no)
        return self._call(
            "/v3/pay/transactions/out-trade-no",
            lambda: self._sdk.query(out_trade_no=out_trade_no),
        )

    def close(self, out_trade_no: str) -> None:
        """Close the unpaid payment ``out_trade_no``, so that it can no longer be paid.

        WeChat Pay refuses with ``ORDERPAID`` (a :class:`ServiceRefused`) when it was paid.
        """
        _require_text(out_trade_no=out_trade_no)
        self._call(
            "/v3/pay/transactions/out-trade-no/close",
            lambda: self._sdk.close(out_trade_no=out_trade_no),
        )

    def trade_state(self, out_trade_no: str) -> str:
        """``SUCCESS``, ``NOTPAY``, ``REFUND``, ``CLOSED``, ``PAYERROR``... of an order."""
        reply = self.query(out_trade_no)
        state = reply.get("trade_state")
        if not isinstance(state, str):
            raise MalformedReply(SERVICE, "query: no trade_state in the reply", body=str(reply))
        return state

    # -- refunds ----------------------------------------------------------------------------
    def refund(
        self,
        *,
        out_refund_no: str,
        refund: int,
        total: int,
        out_trade_no: str | None = None,
        transaction_id: str | None = None,
        notify_url: str | None = None,
        reason: str | None = None,
    ) -> dict[str, Any]:
        """Refund ``refund`` fen of a payment of ``total`` fen; returns WeChat Pay's reply.

        The payment is named by ``transaction_id`` or, failing that, ``out_trade_no``.
        """
        _require_text(out_refund_no=out_refund_no)
        _require_fen(refund=refund, total=total)
        if not (transaction_id or out_trade_no):
            raise ValueError("a refund needs transaction_id or out_trade_no")
        return self._call(
            "/v3/refund/domestic/refunds",
            lambda: self._sdk.refund(
                out_refund_no=out_refund_no,
                amount={"refund": refund, "total": total, "currency": "CNY"},
                transaction_id=transaction_id or None,
                out_trade_no=out_trade_no or None,
                reason=reason,
                notify_url=notify_url or self.refund_notify_url,
            ),
        )

    def query_refund(self, out_refund_no: str) -> dict[str, Any]:
        """The refund ``out_refund_no`` as WeChat Pay knows it (``status``, ``refund_id``...).

        A refund WeChat Pay never accepted is refused with ``RESOURCE_NOT_EXISTS``.
        """
        _require_text(out_refund_no=out_refund_no)
        return self._call(
            "/v3/refund/domestic/refunds/{out_refund_no}",
            lambda: self._sdk.query_refund(out_refund_no=out_refund_no),
        )

    # -- bills ------------------------------------------------------------------------------
    def trade_bill(self, bill_date: str, bill_type: str = "ALL") -> str | None:
        """The trade bill of ``bill_date`` (``YYYY-MM-DD``) as text: ``SUCCESS`` lists the
        day's payments, ``REFUND`` its refunds, ``ALL`` both. None when WeChat Pay has no
        bill for that day (nothing happened)."""
        _require_text(bill_date=bill_date)
        try:
            reply = self._call(
                "/v3/bill/tradebill",
                lambda: self._sdk.trade_bill(bill_date=bill_date, bill_type=bill_type,
                                             tar_type="GZIP"),
            )
        except ServiceRefused as error:
            if error.code == "NO_STATEMENT_EXIST":
                return None
            raise
        url, digest = reply.get("download_url"), reply.get("hash_value")
        if not isinstance(url, str) or not isinstance(digest, str):
            raise MalformedReply(SERVICE, "tradebill: no download_url or hash", body=str(reply))
        # The file is fetched with our signature: only from WeChat Pay's own host.
        if not url.startswith(self._sdk._core._gate_way + "/"):
            raise MalformedReply(SERVICE, f"tradebill: download_url outside WeChat Pay: {url}")
        return _unpack_bill(self._download(url), reply.get("hash_type", "SHA1"), digest)

    def _download(self, url: str) -> bytes:
        try:
            status, content = self._sdk.download_bill(url)
        except requests.Timeout as error:
            raise ServiceUnavailable(SERVICE, "bill download: no answer in time") from error
        except requests.RequestException as error:
            raise ServiceUnavailable(SERVICE, f"bill download: {error}") from error
        if not 200 <= status < 300:
            text = content if isinstance(content, str) else content.decode("utf-8", "replace")
            raise ServiceRefused(SERVICE, status, f"bill download: {text[:200]}", status=status)
        return content.encode("utf-8") if isinstance(content, str) else content

    # -- notifications ----------------------------------------------------------------------
    def decrypt_resource(self, resource: dict[str, Any]) -> dict[str, Any]:
        """The decrypted JSON of a notification's ``resource`` (AES-256-GCM, APIv3 key)."""
        if not isinstance(resource, dict):
            raise InvalidNotification(SERVICE, "the resource is not an object")
        if resource.get("algorithm", "AEAD_AES_256_GCM") != "AEAD_AES_256_GCM":
            raise InvalidNotification(SERVICE, f"unknown algorithm {resource['algorithm']!r}")
        try:
            nonce = resource["nonce"].encode("utf-8")
            associated = (resource.get("associated_data") or "").encode("utf-8")
            sealed = base64.b64decode(resource["ciphertext"], validate=True)
            plain = AESGCM(self.apiv3_key.encode("utf-8")).decrypt(nonce, sealed, associated)
            decoded = json.loads(plain.decode("utf-8"))
        except InvalidTag as error:
            raise InvalidNotification(SERVICE, "the resource does not authenticate") from error
        except (KeyError, AttributeError, binascii.Error, ValueError) as error:
            raise InvalidNotification(SERVICE, f"malformed resource: {error}") from error
        if not isinstance(decoded, dict):
            raise InvalidNotification(SERVICE, "the decrypted resource is not an object")
        return decoded

    def verify_notification(self, headers: Any, body: bytes | str) -> dict[str, Any]:
        """Check a notification's signature with the WeChat Pay public key, then decrypt it.

        Returns the notification with its ``resource`` replaced by the decrypted object.
        """
        text = body.decode("utf-8") if isinstance(body, bytes) else body
        try:
            notification = self._sdk.callback(headers, text)
        except Exception as error:  # the SDK raises bare Exception for unknown algorithms
            raise InvalidNotification(SERVICE, f"unverifiable notification: {error}") from error
        if not notification:
            raise InvalidNotification(SERVICE, "the signature or the resource does not verify")
        return notification

    # -- calling the SDK --------------------------------------------------------------------
    def _call(self, what: str, request: Any) -> dict[str, Any]:
        try:
            status, body = request()
        except requests.Timeout as error:
            raise ServiceUnavailable(SERVICE, f"{what}: no answer in time") from error
        except requests.RequestException as error:
            raise ServiceUnavailable(SERVICE, f"{what}: {error}") from error
        except Exception as error:  # the SDK reports a bad reply signature as bare Exception
            raise UnverifiedReply(SERVICE, f"{what}: {error}") from error
        text = body.decode("utf-8", errors="replace") if isinstance(body, bytes) else body
        try:
            decoded = json.loads(text) if text else {}
        except ValueError:
            decoded = None
        if not isinstance(decoded, dict):
            raise MalformedReply(SERVICE, f"{what}: HTTP {status}, the reply is not a JSON object",
                                 status=status, body=text)
        if not 200 <= status < 300:
            raise ServiceRefused(SERVICE, decoded.get("code", status),
                                 str(decoded.get("message", "")), status=status, reply=decoded)
        return decoded


def _unpack_bill(content: bytes, hash_type: str, digest: str) -> str:
    """The bill's text, checked against the hash WeChat Pay gave for it (of the plain file)."""
    if content[:2] == b"\x1f\x8b":
        try:
            content = gzip.decompress(content)
        except (OSError, EOFError) as error:
            raise MalformedReply(SERVICE, f"bill download: bad gzip stream: {error}") from error
    if hash_type.upper() not in ("SHA1", "SHA256"):
        raise MalformedReply(SERVICE, f"bill download: unknown hash type {hash_type!r}")
    if not hmac.compare_digest(hashlib.new(hash_type.lower(), content).hexdigest(),
                               digest.lower()):
        raise MalformedReply(SERVICE, "bill download: the file does not match its hash")
    try:
        return content.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise MalformedReply(SERVICE, "bill download: the file is not UTF-8 text") from error


def _require_text(**values: Any) -> None:
    for name, value in values.items():
        if not isinstance(value, str) or not value:
            raise ValueError(f"{name} must be non-empty text, not {value!r}")


def _require_fen(**values: Any) -> None:
    for name, value in values.items():
        if not isinstance(value, int) or isinstance(value, bool) or value <= 0:
            raise ValueError(f"{name} must be a positive whole number of fen, not {value!r}")
