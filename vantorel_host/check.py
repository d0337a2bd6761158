"""The start-up check: every problem of a deployment's configuration, one line each.

``vantorel-host check`` prints them; ``serve`` runs the same check first and, with
``VANTOREL_ENV=production``, does not start while there is one.
"""

from __future__ import annotations

import ipaddress
from typing import Any
from urllib.parse import urlsplit

from cryptography.hazmat.primitives.serialization import load_pem_private_key, load_pem_public_key

from vantorel_host.config import PREFIX, Settings
from vantorel_host.errors import describe
from vantorel_host.web.orm import Environment, Registry

APIV3_KEY_BYTES = 32


def shown_url(url: str) -> str:
    """A database URL with its password masked."""
    password = urlsplit(url).password
    return url.replace(f":{password}@", ":***@") if password else url


def _var(name: str) -> str:
    return PREFIX + name.upper()


def wechat_pay_problems(settings: Settings) -> list[str]:
    problems = []
    for name in ("wechat_pay_mchid", "wechat_pay_cert_serial", "wechat_pay_public_key_id"):
        if not getattr(settings, name).strip():
            problems.append(f"{_var(name)} is not set")
    for name, load in (
        ("wechat_pay_private_key", lambda pem: load_pem_private_key(pem, password=None)),
        ("wechat_pay_public_key", load_pem_public_key),
    ):
        if not getattr(settings, name).strip():
            problems.append(f"{_var(name)} is not set")
            continue
        try:
            load(settings.pem(name).encode("ascii"))
        except OSError as error:
            problems.append(f"{_var(name)}: cannot read the key file: {error.strerror}")
        except (ValueError, TypeError, UnicodeError):
            problems.append(f"{_var(name)}: neither a PEM key nor the path of a PEM key file")
    key = settings.wechat_pay_apiv3_key
    if not key:
        problems.append(f"{_var('wechat_pay_apiv3_key')} is not set")
    elif len(key.encode("utf-8")) != APIV3_KEY_BYTES:
        problems.append(
            f"{_var('wechat_pay_apiv3_key')} has {len(key.encode('utf-8'))} bytes; "
            f"WeChat Pay's APIv3 key has {APIV3_KEY_BYTES}"
        )
    return problems


def _public_host(host: str) -> bool:
    host = host.lower().rstrip(".")
    if not host or host == "localhost" or host.endswith((".localhost", ".local", ".internal")):
        return False
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return "." in host  # a bare name only resolves inside a local network
    return address.is_global


def notify_url_problems(settings: Settings) -> list[str]:
    problems = []
    for name in ("wechat_pay_notify_url", "wechat_refund_notify_url"):
        url = getattr(settings, name)
        parts = urlsplit(url)
        if parts.scheme != "https":
            problems.append(f"{_var(name)}={url}: WeChat Pay notifies HTTPS addresses only")
        elif not _public_host(parts.hostname or ""):
            problems.append(f"{_var(name)}={url}: not a public address WeChat Pay can reach")
    return problems


def record_problems(env: Environment) -> list[str]:
    problems = []
    app = env["api.config"].sudo().search([("name", "=", "wxapi")], limit=1)
    if not app:
        problems.append("no api.config record named 'wxapi' (the WeChat app id and secret)")
    elif not (app.app_id and app.secret):
        problems.append("the 'wxapi' api.config record lacks its app_id or secret")
    if not env["account.config"].sudo().search([("effective", "=", True)], limit=1):
        problems.append("no effective account.config record (an ordering-service account)")
    return problems


def database_problems(settings: Settings, registry: Registry, db: Any = None) -> list[str]:
    """The database: reachable, its schema current, the records the routes need."""
    from vantorel_host.shop import open_database

    opened = db is None
    try:
        if opened:
            db = open_database(settings, registry, upgrade=False)
        pending = db.pending_schema(registry)
        if pending:
            return [
                f"the schema is not current ({pending[0]}"
                + (f" and {len(pending) - 1} more" if len(pending) > 1 else "")
                + "): run `vantorel-host initdb`"
            ]
        with db.cursor() as cr:
            return record_problems(Environment(cr, registry))
    except Exception as error:
        return [
            f"the database {shown_url(settings.database_url)} cannot be used: {describe(error)}"
        ]
    finally:
        if opened and db is not None:
            db.close()


def configuration_problems(settings: Settings, registry: Registry, db: Any = None) -> list[str]:
    """Every problem found, one line each; an empty list when the deployment can serve."""
    problems = wechat_pay_problems(settings) + notify_url_problems(settings)
    if not settings.pick_template_id.strip():
        problems.append(f"{_var('pick_template_id')} is not set (the pick-up notice's template)")
    if settings.production and settings.enable_test_routes:
        problems.append(
            f"{_var('enable_test_routes')} is on: its routes place relay orders and send WeChat "
            "messages for anyone who calls them; a production shop serves them to nobody"
        )
    return problems + database_problems(settings, registry, db)
