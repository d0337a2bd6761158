"""Assembly of the shop: the add-on's records on a database, and the web application."""

from __future__ import annotations

import os
from typing import Any

from vantorel_host import access
from vantorel_host.addon.models import MODELS
from vantorel_host.admin import PREFIX as ADMIN_PREFIX
from vantorel_host.admin import AdminApp
from vantorel_host.config import Settings
from vantorel_host.errors import CommandError
from vantorel_host.health import HEALTH_PATH, health_route
from vantorel_host.openapi import (
    OPENAPI_PATH,
    checker_for,
    docs_routes,
    document,
    openapi_route,
)
from vantorel_host.redaction import install_log_redaction, register_secret
from vantorel_host.web.app import Application
from vantorel_host.web.orm import Registry, connect


def build_registry() -> Registry:
    return Registry(MODELS)


def _sqlite_path(url: str) -> str:
    """The file of a ``sqlite:///`` URL; empty for any other database."""
    return url[len("sqlite:///") :] if url.startswith("sqlite:///") else ""


def open_database(settings: Settings, registry: Registry, upgrade: bool = True) -> Any:
    """Connect to the configured database; ``upgrade`` brings its schema up to the models.

    A connection pool holds at most ``settings.db_pool_size`` connections.
    """
    path = _sqlite_path(settings.database_url)
    if path:
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
    size = settings.db_pool_size
    db = connect(settings.database_url, pool_size=size, max_connections=size)
    if upgrade:
        db.init_schema(registry)
    return db


def open_shop_database(settings: Settings, registry: Registry) -> Any:
    """The database of a command that works on the shop's records (reconcile, ledger,
    import, export, staff, coupons).

    It is never made here: a mistyped SQLite path would give an empty shop that reports all
    clear. Its schema is brought up to the models in development only; in production only
    `vantorel-host initdb` changes it, and a schema that is not current is refused.
    """
    path = _sqlite_path(settings.database_url)
    if path and path != ":memory:" and not os.path.exists(path):
        raise CommandError(f"no database at {path}: `vantorel-host initdb` makes one")
    db = open_database(settings, registry, upgrade=not settings.production)
    if settings.production:
        pending = db.pending_schema(registry)
        if pending:
            db.close()
            raise CommandError(
                f"the schema is not current ({pending[0]}): run `vantorel-host initdb`"
            )
    return db


def create_app(settings: Settings, db: Any = None, registry: Registry | None = None) -> Application:
    """The WSGI application serving every controller route on ``db`` (opened when not given)."""
    from vantorel_host.addon import controllers

    registry = registry or build_registry()
    if db is None:
        db = open_database(settings, registry)
    install_log_redaction()
    register_secret(settings.wechat_pay_apiv3_key)
    app = Application(
        db,
        registry,
        controllers.CONTROLLER_CLASSES,
        extra_routes={
            OPENAPI_PATH: lambda httprequest: openapi_route(httprequest, app.routes),
            **docs_routes(),
            HEALTH_PATH: health_route(db),
        },
        mounts={ADMIN_PREFIX: AdminApp(db, registry, settings)},
        settings=settings,
        hidden_routes=access.hidden_routes(settings),
        rate_limits=access.rate_limits(settings),
        allowed_origins=access.allowed_origins(settings),
        proxy_mode=settings.proxy_mode,
    )
    # Every request is checked against the document of the served routes; the checker
    # compiles its validators once per document in a process.
    app.check_request = checker_for(document(app.routes)).refusal
    return app


def worker_app(settings: Settings) -> Application:
    """The application of one server worker: its own connections, no schema change."""
    registry = build_registry()
    return create_app(
        settings, db=open_database(settings, registry, upgrade=False), registry=registry
    )
