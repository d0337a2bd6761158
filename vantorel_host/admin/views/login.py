"""Logging in and out; failed attempts are limited per address and per staff name."""

from __future__ import annotations

import datetime

import werkzeug.wrappers

from vantorel_host.admin.context import AdminRequest
from vantorel_host.admin.routes import AdminRoute
from vantorel_host.admin.security import Session, verify_password

LOGIN_WINDOW = datetime.timedelta(minutes=15)
TOO_MANY = "登录尝试过多，请 15 分钟后再试"
WRONG = "用户名或密码错误"


def login_form(req: AdminRequest) -> werkzeug.wrappers.Response:
    if req.staff:
        return req.redirect("/")
    return req.render("login.html", error="", name="")


def login(req: AdminRequest) -> werkzeug.wrappers.Response:
    name = req.form.get("name", "").strip()[:64]
    password = req.form.get("password", "")
    attempts = req.env["staff.login.attempt"].sudo()
    since = req.now - LOGIN_WINDOW
    by_address = attempts.search_count(
        [("address", "=", req.address), ("attempted_at", ">", since)]
    )
    by_name = attempts.search_count([("name", "=", name), ("attempted_at", ">", since)])
    if (
        by_address >= req.settings.admin_login_attempts_per_address
        or by_name >= req.settings.admin_login_attempts_per_user
    ):
        return req.render("login.html", status=429, error=TOO_MANY, name=name)
    staff = req.env["staff.user"].sudo().search([("name", "=", name), ("active", "=", True)])
    if not staff or not verify_password(staff.password_hash, password):
        attempts.create({"address": req.address, "name": name, "attempted_at": req.now})
        return req.render("login.html", status=401, error=WRONG, name=name)
    # A new session on every log-in: the pre-login CSRF token is not carried over.
    fresh = Session(staff_id=staff.id, version=staff.session_version)
    req.session.__dict__.update(fresh.__dict__)
    req.staff = staff
    req.audit("后台登录", f"{staff.name} 从 {req.address} 登录")
    return req.redirect("/")


def logout(req: AdminRequest) -> werkzeug.wrappers.Response:
    req.session.__dict__.update(Session().__dict__)
    return req.redirect("/login")


ROUTES = [
    AdminRoute("/login", login_form, role=""),
    AdminRoute("/login", login, role="", methods=("POST",)),
    AdminRoute("/logout", logout, role="", methods=("POST",)),
]
