"""Deployment settings, read from ``VANTOREL_*`` environment variables.

Every outside service is configuration: production points these at the real hosts,
``make run`` and the tests point them at the simulators on loopback.
"""

from __future__ import annotations

import dataclasses
import os
from collections.abc import Mapping
from typing import Any

PREFIX = "VANTOREL_"
ENVIRONMENTS = ("development", "production")
TRUE_TEXTS = ("1", "true", "yes", "on")
FALSE_TEXTS = ("0", "false", "no", "off", "")


class SettingsError(ValueError):
    """A setting that cannot be used, named by its environment variable."""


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
    # The reconciler: seconds between passes inside ``serve`` (0: none), and how long each
    # open item is left to its customer (or to WeChat Pay's notification) before a pass acts.
    reconcile_interval: float = 60.0
    reconcile_query_after: float = 120.0  # a draft with a prepay id and no payment
    reconcile_place_after: float = 120.0  # a paid draft not placed, from its payment
    reconcile_expire_after: float = 300.0  # an unpaid draft, from its creation
    reconcile_settle_after: float = 600.0  # a unit waiting for the relay's outcome
    # a unit the relay never settles, from its submission: failed (refunded or its coupon
    # given back) after a day, once a relay outage would long be over
    reconcile_give_up_after: float = 86400.0
    reconcile_refund_after: float = 120.0  # a refund not completed
    log_retention_days: float = 90.0
    # Seconds before an ordering-service account whose credentials were refused is tried again.
    ordering_account_retry_after: float = 600.0
    # Most units of one dish in one order.
    max_units_per_item: int = 20
    # Back office: cookie signing secret (made once and kept in the database when empty),
    # idle minutes before a session ends, failed log-ins allowed per 15 minutes.
    admin_secret: str = dataclasses.field(default="", repr=False)
    admin_idle_minutes: float = 30.0
    admin_login_attempts_per_user: float = 5.0
    admin_login_attempts_per_address: float = 20.0
    # "production": the start-up check stops the server on a problem instead of warning
    env: str = "development"
    # database connections one server worker holds at most
    db_pool_size: int = 8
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
        values: dict[str, Any] = {}
        for field in dataclasses.fields(cls):
            raw = environ.get(PREFIX + field.name.upper())
            if raw is None:
                continue
            values[field.name] = _parse(PREFIX + field.name.upper(), field.type, raw)
        values.update(overrides)
        settings = cls(**values)
        settings.validate()
        return settings

    def validate(self) -> None:
        """Raise ``SettingsError`` for a value no server could run with."""
        if self.http_timeout <= 0:
            raise SettingsError(f"{PREFIX}HTTP_TIMEOUT={self.http_timeout:g}: must be above 0")
        if self.db_pool_size < 1:
            raise SettingsError(f"{PREFIX}DB_POOL_SIZE={self.db_pool_size}: must be at least 1")
        if self.env not in ENVIRONMENTS:
            raise SettingsError(f"{PREFIX}ENV={self.env}: use one of {', '.join(ENVIRONMENTS)}")
        scheme = self.database_url.split(":", 1)[0].lower()
        if scheme not in ("sqlite", "postgresql", "postgres") or "://" not in self.database_url:
            raise SettingsError(
                f"{PREFIX}DATABASE_URL={self.database_url}: "
                "use sqlite:///PATH or postgresql://user@host:port/db"
            )

    @property
    def production(self) -> bool:
        return self.env == "production"

    def replace(self, **changes: Any) -> Settings:
        return dataclasses.replace(self, **changes)

    def pem(self, name: str) -> str:
        """A key setting as PEM text, reading the file when the setting is a path."""
        value = getattr(self, name)
        if value and not value.lstrip().startswith("-----BEGIN") and os.path.exists(value):
            with open(value, encoding="ascii") as handle:
                return handle.read()
        return value


def _parse(name: str, kind: object, raw: str) -> object:
    if kind in ("float", float):
        try:
            return float(raw)
        except ValueError:
            raise SettingsError(f"{name}={raw}: not a number") from None
    if kind in ("int", int):
        try:
            return int(raw)
        except ValueError:
            raise SettingsError(f"{name}={raw}: not a whole number") from None
    if kind in ("bool", bool):
        text = raw.strip().lower()
        if text in TRUE_TEXTS or text in FALSE_TEXTS:
            return text in TRUE_TEXTS
        raise SettingsError(f"{name}={raw}: use 1 or 0")
    return raw
