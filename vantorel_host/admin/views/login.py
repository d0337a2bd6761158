"""Logging in and out; failed attempts are limited per address and per staff name."""

from __future__ import annotations

import datetime
import zlib

import werkzeug.wrappers

from vantorel_host.admin.context import AdminRequest
from vantorel_host.admin.routes import AdminRoute
from vantorel_host.admin.security import Session, verify_password
from vantorel_host.web.orm import Environment

LOGIN_WINDOW = datetime.timedelta(minutes=15)
ATTEMPTS_LOCK = zlib.crc32(b"vantorel admin log-in attempts")
TOO_MANY = "登录尝试过多，请 15 分钟后再试"
WRONG = "用户名或密码错误"


def login_form(req: AdminRequest) -> werkzeug.wrappers.Response:
    if req.staff:
        return req.redirect("/")
    return req.render("login.html", error="", name="")


def record_attempt(req: AdminRequest, name: str) -> tuple[int, int, int]:
    """Record a log-in attempt before its password is checked, and count the attempts of
    the window by address and by name, this one included: (its id, by address, by name).

    This runs in a transaction of its own, committed at once, one attempt at a time:
    guesses sent together each see the others, where the request's own snapshot (on
    PostgreSQL) would show none of them, and every one would have its password checked.
    """
    since = req.now - LOGIN_WINDOW
    with req.env.cr.database.cursor() as cr:
        if cr.dialect == "postgresql":
            cr.execute("SET TRANSACTION ISOLATION LEVEL READ COMMITTED")
            cr.execute("SELECT pg_advisory_xact_lock(%s)", [ATTEMPTS_LOCK])
        attempts = Environment(cr, req.env.registry, req.settings)["staff.login.attempt"]
        attempt = attempts.sudo().create(
            {"address": req.address, "name": name, "attempted_at": req.now}
        )
        by_address = attempts.search_count(
            [("address", "=", req.address), ("attempted_at", ">", since)]
        )
        by_name = attempts.search_count([("name", "=", name), ("attempted_at", ">", since)])
        return attempt.id, by_address, by_name


def login(req: AdminRequest) -> werkzeug.wrappers.Response:
    name = req.form.get("name", "").strip()[:64]
    password = req.form.get("password", "")
    attempt_id, by_address, by_name = record_attempt(req, name)
    # The request's transaction starts afresh after the attempt's commit: it sees that row,
    # and its own writes meet no snapshot older than it (SQLite would call that a conflict).
    req.env.cr.rollback()
    if (
        by_address > req.settings.admin_login_attempts_per_address
        or by_name > req.settings.admin_login_attempts_per_user
    ):
        return req.render("login.html", status=429, error=TOO_MANY, name=name)
    staff = req.env["staff.user"].sudo().search([("name", "=", name), ("active", "=", True)])
    if not staff or not verify_password(staff.password_hash, password):
        return req.render("login.html", status=401, error=WRONG, name=name)
    # Only failed attempts count against the limits.
    req.env["staff.login.attempt"].sudo().browse(attempt_id).unlink()
    # A new session on every log-in: the pre-login CSRF token is not carried over.
    fresh = Session(staff_id=staff.id, version=staff.session_version)
    req.session.__dict__.update(fresh.__dict__)
    req.staff = staff
    req.audit("后台登录", f"{staff.name} 从 {req.address} 登录")
    return req.redirect("/")


def logout(req: AdminRequest) -> werkzeug.wrappers.Response:
    if req.staff:
        # The session lives in a signed cookie: a copy taken before the log-out would stay
        # good until it idles out. A new version ends every session of this staff member.
        req.staff.session_version += 1
    req.session.__dict__.update(Session().__dict__)
    return req.redirect("/login")


ROUTES = [
    AdminRoute("/login", login_form, role=""),
    AdminRoute("/login", login, role="", methods=("POST",)),
    AdminRoute("/logout", logout, role="", methods=("POST",)),
]
