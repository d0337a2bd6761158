"""Deployment settings, read from ``VANTOREL_*`` environment variables.

Every outside service is configuration: production points these at the real hosts,
``make run`` and the tests point them at the simulators on loopback.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Mapping

PREFIX = "VANTOREL_"


@dataclasses.dataclass(frozen=True)
class Settings:
    database_url: str = "sqlite:///var/vantorel.db"
    http_timeout: float = 10.0
    frontend_url: str = "http://127.0.0.1:8069/"
    menu_image_prefix: str = "https://img.example.com"
    wechat_api_url: str = "https://api.weixin.qq.com"
    wechat_pay_api_url: str = "https://api.mch.weixin.qq.com"
    geocoder_url: str = "https://apis.map.qq.com"
    ordering_url: str = "http://127.0.0.1:8071"
    relay_url: str = "https://127.0.0.1:8443"
    # WeChat Pay merchant (APIv3, public-key mode). Keys are PEM text or a path to a PEM file.
    wechat_pay_mchid: str = ""
    wechat_pay_private_key: str = dataclasses.field(default="", repr=False)
    wechat_pay_cert_serial: str = ""
    wechat_pay_public_key: str = ""
    wechat_pay_public_key_id: str = ""
    wechat_pay_apiv3_key: str = dataclasses.field(default="", repr=False)
    wechat_pay_notify_url: str = "http://127.0.0.1:8069/api/wechat_pay_notify"
    wechat_refund_notify_url: str = "http://127.0.0.1:8069/api/wechat_refund_notify"
    # Template of the pick-up notice sent through the WeChat Official Account.
    pick_template_id: str = "Zp3kQ_vR8mWn2LxT-hY6cBa0dJ4sFg7Ue9NoKi1Mq5E"
    # The shop's user id at the ordering service, signed into every auto-order token.
    ordering_user_id: str = "2024050"
    # Routes that act on outside services for testing only; they answer 404 unless enabled.
    enable_test_routes: bool = False
    # Origins allowed to call the API from a browser: "*" or a comma-separated list.
    cors_origins: str = "*"
    # Behind a reverse proxy: the client address is taken from X-Forwarded-For.
    proxy_mode: bool = False
    # Requests per minute and client address; 0 turns a limit off.
    front_error_log_rate_limit: int = 30
    login_rate_limit: int = 20

    @classmethod
    def from_environ(
        cls, environ: Mapping[str, str] | None = None, **overrides: object
    ) -> Settings:
        """Settings from ``VANTOREL_<FIELD>`` variables; ``overrides`` win over both."""
        environ = os.environ if environ is None else environ
        values: dict[str, object] = {}
        for field in dataclasses.fields(cls):
            raw = environ.get(PREFIX + field.name.upper())
            if raw is None:
                continue
            values[field.name] = _parse(field.name, field.type, raw)
        values.update(overrides)
        return cls(**values)

    def replace(self, **changes: object) -> Settings:
        return dataclasses.replace(self, **changes)

    def pem(self, name: str) -> str:
        """A key setting as PEM text, reading the file when the setting is a path."""
        value = getattr(self, name)
        if value and not value.lstrip().startswith("-----BEGIN") and os.path.exists(value):
            with open(value, encoding="ascii") as handle:
                return handle.read()
        return value


TRUE_TEXTS = ("1", "true", "yes", "on")
FALSE_TEXTS = ("0", "false", "no", "off", "")


def _parse(name: str, kind: object, raw: str) -> object:
    """A setting's text as the field's type; a value that does not fit names the variable."""
    kind = getattr(kind, "__name__", kind)
    try:
        if kind == "float":
            return float(raw)
        if kind == "int":
            return int(raw)
    except ValueError:
        raise ValueError(f"{PREFIX}{name.upper()}: not a number: {raw!r}") from None
    if kind == "bool":
        text = raw.strip().lower()
        if text in TRUE_TEXTS or text in FALSE_TEXTS:
            return text in TRUE_TEXTS
        raise ValueError(f"{PREFIX}{name.upper()}: expected 1 or 0, not {raw!r}")
    return raw
