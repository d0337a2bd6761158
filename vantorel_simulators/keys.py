"""Key material of a WeChat Pay merchant and of the platform in public-key mode.

Generated fresh for tests; ``python -m vantorel_simulators`` keeps one set in a folder so that a
host started separately can be configured with the same files.
"""

from __future__ import annotations

import dataclasses
import json
import os
import secrets
import string
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

_KEY_FILE = "wechat_pay_keys.json"
MERCHANT_PRIVATE_KEY_FILE = "merchant_private_key.pem"
PLATFORM_PUBLIC_KEY_FILE = "wechatpay_public_key.pem"


@dataclasses.dataclass(frozen=True)
class WechatPayKeys:
    mchid: str
    merchant_private_key: str  # PEM, held by the merchant (our host)
    merchant_public_key: str  # PEM, registered with WeChat Pay
    merchant_serial: str  # serial number of the merchant's API certificate
    platform_private_key: str  # PEM, held by WeChat Pay (the simulator)
    platform_public_key: str  # PEM, the "WeChat Pay public key" given to the merchant
    public_key_id: str
    apiv3_key: str  # 32 ASCII characters


def _key_pair() -> tuple[str, str]:
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    private = key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    ).decode("ascii")
    public = key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    ).decode("ascii")
    return private, public


def generate_wechat_pay_keys(mchid: str = "1900012345") -> WechatPayKeys:
    merchant_private, merchant_public = _key_pair()
    platform_private, platform_public = _key_pair()
    alphabet = string.ascii_letters + string.digits
    return WechatPayKeys(
        mchid=mchid,
        merchant_private_key=merchant_private,
        merchant_public_key=merchant_public,
        merchant_serial=secrets.token_hex(20).upper(),
        platform_private_key=platform_private,
        platform_public_key=platform_public,
        public_key_id="PUB_KEY_ID_" + "".join(secrets.choice(string.digits) for _ in range(32)),
        apiv3_key="".join(secrets.choice(alphabet) for _ in range(32)),
    )


def load_or_create_keys(folder: Path) -> WechatPayKeys:
    """The key set kept in ``folder``, created on first use (files readable by the owner only)."""
    path = folder / _KEY_FILE
    if path.exists():
        keys = WechatPayKeys(**json.loads(path.read_text(encoding="utf-8")))
    else:
        keys = generate_wechat_pay_keys()
        folder.mkdir(parents=True, exist_ok=True)
        write_private(path, json.dumps(dataclasses.asdict(keys), indent=1))
    write_private(folder / MERCHANT_PRIVATE_KEY_FILE, keys.merchant_private_key)
    write_private(folder / PLATFORM_PUBLIC_KEY_FILE, keys.platform_public_key)
    return keys


def write_private(path: Path, text: str) -> None:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)
