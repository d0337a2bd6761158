"""Who gets into the back office, for how long, and what each role may do."""

from __future__ import annotations

import subprocess
import sys

import pytest

from tests.admin.conftest import PASSWORD


def test_login_opens_the_dashboard_and_the_cookie_is_locked_down(make_staff, client):
    make_staff("boss", "manager")
    staff = client()
    assert staff.get("/orders").url.endswith("/admin/login")
    reply = staff.login("boss")
    assert reply.url.endswith("/admin/") and "概览" in reply.text
    cookie = reply.history[0].headers["Set-Cookie"]
    assert "HttpOnly" in cookie and "SameSite=Strict" in cookie and "Path=/admin" in cookie
    assert reply.headers["X-Frame-Options"] == "DENY"


@pytest.mark.parametrize(
    ("name", "password"),
    [("boss", "wrong-password-123"), ("nobody", PASSWORD), ("", "")],
)
def test_wrong_credentials_are_refused_alike(make_staff, client, name, password):
    make_staff("boss", "manager")
    reply = client().login(name, password)
    assert reply.status_code == 401 and "用户名或密码错误" in reply.text


def test_failed_logins_are_limited_per_user_and_per_address(shop, make_staff, client, admin_clock):
    make_staff("boss", "manager")
    make_staff("other", "clerk")
    staff = client()
    for _ in range(5):
        assert staff.login("boss", "bad-password-0").status_code == 401
    # The right password no longer helps for that name, but another name still may try.
    assert staff.login("boss").status_code == 429
    assert staff.login("other").url.endswith("/admin/")
    admin_clock.advance(15 * 60 + 1)
    assert client().login("boss").url.endswith("/admin/")

    # Per address: 20 failures over any names close the door for everyone from there.
    for n in range(20):
        client().login(f"guess{n}", "bad-password-0")
    assert client().login("other").status_code == 429


def test_a_form_without_its_csrf_token_is_refused_and_changes_nothing(shop, manager):
    for token in (None, "forged"):
        data = {"app_id": "wx-evil", "secret": "s3cret"}
        if token:
            data["csrf_token"] = token
        reply = manager.post("/settings/wechat", data, csrf=False)
        assert reply.status_code == 403
    with shop.env() as env:
        assert not env["api.config"].search([("name", "=", "wxapi")])


def test_a_session_ends_after_its_idle_time_and_when_the_user_is_stopped(
    shop, manager, clerk, admin_clock
):
    admin_clock.advance(29 * 60)
    assert manager.get("/orders").url.endswith("/orders")  # renews the session
    admin_clock.advance(29 * 60)
    assert manager.get("/orders").url.endswith("/orders")
    admin_clock.advance(31 * 60)
    assert manager.get("/orders").url.endswith("/admin/login")
    assert clerk.get("/orders").url.endswith("/admin/login")

    assert manager.login("boss").url.endswith("/admin/")
    with shop.env() as env:
        clerk_id = env["staff.user"].search([("name", "=", "clerk1")]).id
    assert clerk.login("clerk1").url.endswith("/admin/")
    assert manager.post(f"/staff/{clerk_id}/deactivate").status_code == 200
    assert clerk.get("/orders").url.endswith("/admin/login")
    assert clerk.login("clerk1").status_code == 401


@pytest.mark.parametrize(
    ("method", "path"),
    [
        ("get", "/settings"),
        ("get", "/staff"),
        ("post", "/settings/wechat"),
        ("post", "/settings/accounts"),
        ("post", "/staff/add"),
        ("post", "/orders/1/refund"),
        ("post", "/orders/1/goodwill"),
    ],
)
def test_a_clerk_sees_no_settings_nor_staff_and_cannot_refund(clerk, method, path):
    reply = getattr(clerk, method)(path)
    assert reply.status_code == 403


def test_the_staff_command_adds_users_and_sets_passwords(shop, client):
    env = {"VANTOREL_DATABASE_URL": shop.db.url, "PATH": "/usr/bin:/bin", "TZ": "UTC"}

    def staff(*args: str, password: str) -> subprocess.CompletedProcess:
        command = [sys.executable, "-m", "vantorel_host.cli", "staff", *args]
        return subprocess.run(
            command, input=password + "\n", capture_output=True, text=True, env=env, timeout=60
        )

    added = staff("add", "anna", "--role", "manager", password="long-password-1")
    assert added.returncode == 0, added.stderr
    short = staff("add", "ben", password="short")
    assert short.returncode == 1 and "至少" in short.stderr and "Traceback" not in short.stderr
    assert client().login("anna", "long-password-1").url.endswith("/admin/")
    changed = staff("password", "anna", password="another-password")
    assert changed.returncode == 0, changed.stderr
    assert client().login("anna", "another-password").url.endswith("/admin/")
