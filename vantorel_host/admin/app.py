"""The back office's WSGI application, mounted at ``/admin`` beside the shop's API.

Every view runs in one transaction (retried on a conflict like an API request), after the
session, the CSRF token of a form and the staff user's role have been checked.  A view
reads records through the ORM and acts only through the add-on's helpers.
"""

from __future__ import annotations

import functools
import logging
import mimetypes
import secrets
import time
from collections.abc import Callable, Iterable
from importlib import resources
from typing import Any

import werkzeug.datastructures
import werkzeug.exceptions
import werkzeug.routing
import werkzeug.utils
import werkzeug.wrappers

from vantorel_host.admin import views
from vantorel_host.admin.context import AdminRequest, Refusal, template_environment
from vantorel_host.admin.routes import AdminRoute
from vantorel_host.admin.security import SESSION_COOKIE, SessionCodec
from vantorel_host.config import Settings
from vantorel_host.web.orm import Environment, Registry, TransactionConflict, retrying

_logger = logging.getLogger(__name__)

PREFIX = "/admin"
SECRET_PARAM = "vantorel.admin_secret"
SECURITY_HEADERS = {
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' data:; style-src 'self'",
    "Cache-Control": "no-store",
}


@functools.cache
def _url_map() -> werkzeug.routing.Map:
    """The back office's URL map: the same for every application, built once."""
    return werkzeug.routing.Map(
        [
            werkzeug.routing.Rule(route.path, endpoint=route.endpoint, methods=route.methods)
            for route in views.ROUTES
        ]
        + [werkzeug.routing.Rule("/static/<path:name>", endpoint="static", methods=["GET"])]
    )


class AdminApp:
    """WSGI application of the staff back office on database ``db``."""

    def __init__(
        self,
        db: Any,
        registry: Registry,
        settings: Settings,
        clock: Callable[[], float] = time.time,
    ) -> None:
        self.db = db
        self.registry = registry
        self.settings = settings
        self.clock = clock
        self.templates = template_environment()
        self.routes: dict[str, AdminRoute] = {}
        for route in views.ROUTES:
            self.routes[route.endpoint] = route
        self.url_map = _url_map()
        self._codec: SessionCodec | None = None

    @property
    def codec(self) -> SessionCodec:
        if self._codec is None:
            idle = float(self.settings.admin_idle_minutes) * 60
            self._codec = SessionCodec(self._secret(), idle)
        return self._codec

    def _secret(self) -> str:
        """The signing secret: the setting, or one made once and kept in the database."""
        if self.settings.admin_secret:
            return self.settings.admin_secret
        for _ in range(2):
            with self.db.cursor() as cr:
                params = Environment(cr, self.registry)["ir.config_parameter"].sudo()
                secret = params.get_param(SECRET_PARAM)
                if secret:
                    return secret
            try:
                with self.db.cursor() as cr:
                    params = Environment(cr, self.registry)["ir.config_parameter"].sudo()
                    params.set_param(SECRET_PARAM, secrets.token_urlsafe(48))
            except Exception:  # another worker made it first: read theirs
                _logger.debug("admin secret made concurrently", exc_info=True)
        raise RuntimeError("the back office's secret could not be made")

    @staticmethod
    def client_address(httprequest: werkzeug.wrappers.Request) -> str:
        # In proxy mode the shop's ProxyFix has already put the address that the trusted
        # proxy saw here; the first X-Forwarded-For entry is whatever the client wrote.
        return httprequest.remote_addr or ""

    def __call__(self, environ: dict, start_response: Callable) -> Iterable[bytes]:
        httprequest = werkzeug.wrappers.Request(environ)
        httprequest.max_content_length = 1 << 20
        response = self.dispatch(httprequest)
        for name, value in SECURITY_HEADERS.items():
            response.headers.setdefault(name, value)
        return response(environ, start_response)

    def dispatch(self, httprequest: werkzeug.wrappers.Request) -> werkzeug.wrappers.Response:
        if not httprequest.environ.get("PATH_INFO"):
            return werkzeug.utils.redirect(httprequest.script_root + "/", code=308)
        adapter = self.url_map.bind_to_environ(httprequest.environ)
        try:
            endpoint, arguments = adapter.match()
        except werkzeug.routing.RequestRedirect as redirect:
            return redirect.get_response()
        except werkzeug.exceptions.HTTPException as error:
            return _plain(error.code or 400, error.description or error.name)
        if endpoint == "static":
            return _static(arguments["name"])
        return self._run_view(self.routes[endpoint], httprequest, dict(arguments))

    def _run_view(
        self,
        route: AdminRoute,
        httprequest: werkzeug.wrappers.Request,
        arguments: dict,
    ) -> werkzeug.wrappers.Response:
        now = self.clock()
        session = self.codec.decode(httprequest.cookies.get(SESSION_COOKIE), now)
        if httprequest.method == "POST":
            try:
                token = httprequest.form.get("csrf_token")
            except werkzeug.exceptions.RequestEntityTooLarge:
                return _plain(413, "请求过大")
            if not session.csrf_matches(token):
                return _plain(403, "表单已过期，请刷新页面后重试")
        if _has_nul(httprequest.args) or _has_nul(httprequest.form):
            # no text of the shop holds one; refused before a view acts on any other field
            return _plain(400, "请求含有不可用的字符")

        def attempt(cr: Any) -> werkzeug.wrappers.Response:
            req = AdminRequest(
                httprequest=httprequest,
                env=Environment(cr, self.registry, self.settings),
                session=session,
                settings=self.settings,
                templates=self.templates,
                prefix=httprequest.script_root,
                clock_now=now,
                address=self.client_address(httprequest),
            )
            req.staff = self._staff(req)
            if route.role and not req.staff:
                session.staff_id = None
                return req.redirect("/login")
            if route.role == "manager" and not req.is_manager:
                return req.render("forbidden.html", status=403)
            try:
                return route.view(req, **arguments)
            except Refusal as refusal:
                cr.rollback()
                return req.redirect(route.back(arguments), notice=str(refusal))

        try:
            response = retrying(self.db, attempt)
        except TransactionConflict:
            return _plain(503, "系统繁忙，请稍后重试")
        except Exception:
            _logger.exception("back office: %s failed", route.endpoint)
            return _plain(500, "系统错误，请稍后重试")
        secure = httprequest.scheme == "https" or (
            getattr(self.settings, "proxy_mode", False)
            and httprequest.headers.get("X-Forwarded-Proto") == "https"
        )
        response.set_cookie(
            SESSION_COOKIE,
            self.codec.encode(session, now),
            path=httprequest.script_root or "/",
            httponly=True,
            samesite="Strict",
            secure=secure,
        )
        return response

    @staticmethod
    def _staff(req: AdminRequest) -> Any:
        session = req.session
        if not session.staff_id:
            return None
        staff = req.env["staff.user"].sudo().browse(session.staff_id).exists()
        if not staff or not staff.active or staff.session_version != session.version:
            return None
        return staff


def _has_nul(values: werkzeug.datastructures.MultiDict) -> bool:
    return any("\x00" in key or "\x00" in value for key, value in values.items(multi=True))


def _plain(status: int, text: str) -> werkzeug.wrappers.Response:
    return werkzeug.wrappers.Response(text, status=status, content_type="text/plain; charset=utf-8")


def _static(name: str) -> werkzeug.wrappers.Response:
    if "/" in name or name.startswith("."):
        return _plain(404, "not found")
    asset = resources.files("vantorel_host.admin").joinpath("static", name)
    if not asset.is_file():
        return _plain(404, "not found")
    content_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
    response = werkzeug.wrappers.Response(asset.read_bytes(), content_type=content_type)
    response.headers["Cache-Control"] = "public, max-age=3600"
    return response
