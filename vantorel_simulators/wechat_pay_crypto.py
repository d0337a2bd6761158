"""WeChat Pay APIv3 cryptography as the platform applies it.

Signatures are RSA-SHA256 with PKCS#1 v1.5 padding, Base64-encoded. Notification resources are
AES-256-GCM under the merchant's APIv3 key, the ciphertext sent as Base64 of ciphertext + tag.
Tests use these helpers to build notifications of their own, including one whose tag fails.
"""

from __future__ import annotations

import base64
import json
import re
import secrets
import string
import uuid
from datetime import datetime, timedelta, timezone
from typing import Any

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

SIGNATURE_TYPE = "WECHATPAY2-SHA256-RSA2048"
CHINA = timezone(timedelta(hours=8))
_ALPHANUMERIC = string.ascii_letters + string.digits
_AUTH_FIELD = re.compile(r'(\w+)="([^"]*)"')


def load_private_key(pem: str) -> rsa.RSAPrivateKey:
    key = serialization.load_pem_private_key(pem.encode("ascii"), password=None)
    if not isinstance(key, rsa.RSAPrivateKey):
        raise ValueError("an RSA private key is needed")
    return key


def load_public_key(pem: str) -> rsa.RSAPublicKey:
    key = serialization.load_pem_public_key(pem.encode("ascii"))
    if not isinstance(key, rsa.RSAPublicKey):
        raise ValueError("an RSA public key is needed")
    return key


def rsa_sign(private_key: rsa.RSAPrivateKey, message: str) -> str:
    signature = private_key.sign(message.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())
    return base64.b64encode(signature).decode("ascii")


def rsa_verify(public_key: rsa.RSAPublicKey, message: str, signature: str) -> bool:
    try:
        raw = base64.b64decode(signature, validate=True)
        public_key.verify(raw, message.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())
    except (InvalidSignature, ValueError):
        return False
    return True


def random_nonce(length: int = 32) -> str:
    return "".join(secrets.choice(_ALPHANUMERIC) for _ in range(length))


def rfc3339_now() -> str:
    """Now in China time, as WeChat Pay writes times: ``2024-05-20T13:29:35+08:00``."""
    return datetime.now(CHINA).replace(microsecond=0).isoformat()


def signed_headers(
    private_key: rsa.RSAPrivateKey, serial: str, body: bytes, timestamp: int
) -> dict[str, str]:
    """The ``Wechatpay-*`` headers that authenticate a reply or notification body."""
    nonce = uuid.uuid4().hex.upper()
    message = f"{timestamp}\n{nonce}\n{body.decode('utf-8')}\n"
    return {
        "Wechatpay-Nonce": nonce,
        "Wechatpay-Signature": rsa_sign(private_key, message),
        "Wechatpay-Timestamp": str(timestamp),
        "Wechatpay-Serial": serial,
        "Wechatpay-Signature-Type": SIGNATURE_TYPE,
    }


def parse_authorization(header: str) -> dict[str, str] | None:
    """The fields of a ``WECHATPAY2-SHA256-RSA2048 mchid="..",...`` header, or None."""
    scheme, _, rest = header.strip().partition(" ")
    if scheme != SIGNATURE_TYPE:
        return None
    return dict(_AUTH_FIELD.findall(rest))


def encrypt_resource(
    plaintext: str | dict[str, Any],
    apiv3_key: str,
    *,
    associated_data: str = "transaction",
    original_type: str = "transaction",
    nonce: str | None = None,
    corrupt_tag: bool = False,
) -> dict[str, str]:
    """A notification's ``resource`` object; ``corrupt_tag`` flips a bit of the GCM tag."""
    if isinstance(plaintext, dict):
        plaintext = json.dumps(plaintext, ensure_ascii=False)
    nonce = nonce if nonce is not None else random_nonce(12)
    sealed = bytearray(
        AESGCM(apiv3_key.encode("utf-8")).encrypt(
            nonce.encode("utf-8"), plaintext.encode("utf-8"), associated_data.encode("utf-8")
        )
    )
    if corrupt_tag:
        sealed[-1] ^= 0x01
    return {
        "original_type": original_type,
        "algorithm": "AEAD_AES_256_GCM",
        "ciphertext": base64.b64encode(bytes(sealed)).decode("ascii"),
        "associated_data": associated_data,
        "nonce": nonce,
    }


def decrypt_resource(resource: dict[str, str], apiv3_key: str) -> str:
    """The plaintext of a ``resource``; raises ``cryptography.exceptions.InvalidTag``."""
    return (
        AESGCM(apiv3_key.encode("utf-8"))
        .decrypt(
            resource["nonce"].encode("utf-8"),
            base64.b64decode(resource["ciphertext"]),
            resource.get("associated_data", "").encode("utf-8"),
        )
        .decode("utf-8")
    )


PAYMENT_EVENT = {"event_type": "TRANSACTION.SUCCESS", "summary": "支付成功", "kind": "transaction"}
REFUND_EVENT = {"event_type": "REFUND.SUCCESS", "summary": "退款成功", "kind": "refund"}


def build_notification(
    plaintext: str | dict[str, Any],
    apiv3_key: str,
    *,
    refund: bool = False,
    event_type: str | None = None,
    summary: str | None = None,
    nonce: str | None = None,
    corrupt_tag: bool = False,
) -> dict[str, Any]:
    """A complete APIv3 notification body carrying ``plaintext`` encrypted under ``apiv3_key``."""
    event = REFUND_EVENT if refund else PAYMENT_EVENT
    return {
        "id": str(uuid.uuid4()),
        "create_time": rfc3339_now(),
        "resource_type": "encrypt-resource",
        "event_type": event_type or event["event_type"],
        "summary": summary or event["summary"],
        "resource": encrypt_resource(
            plaintext,
            apiv3_key,
            associated_data=event["kind"],
            original_type=event["kind"],
            nonce=nonce,
            corrupt_tag=corrupt_tag,
        ),
    }
