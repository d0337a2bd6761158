"""Who gets into the back office, for how long, and what each role may do."""

from __future__ import annotations

import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from tests.admin.conftest import PASSWORD, StaffClient
from vantorel_host.shop import create_app
from vantorel_simulators.server import start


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


def test_guesses_sent_together_stay_within_the_per_user_limit(make_staff, client):
    make_staff("boss", "manager")
    guessers = [client() for _ in range(30)]
    for guesser in guessers:
        guesser.get("/login")
    with ThreadPoolExecutor(len(guessers)) as pool:
        codes = list(pool.map(lambda c: c.login("boss", "wrong-password-1").status_code, guessers))
    # five passwords checked, the rest refused unchecked
    assert (codes.count(401), codes.count(429)) == (5, 25)


def test_the_proxys_address_counts_not_the_one_the_client_writes(shop, make_staff):
    """In proxy mode the address is the one the trusted proxy appended; the entries before
    it are the client's own words and change nothing."""
    app = create_app(shop.settings.replace(proxy_mode=True), db=shop.db, registry=shop.registry)
    server = start(app)
    try:
        codes = []
        for n in range(21):
            staff = StaffClient(server.url + "/admin")
            staff.get("/login")
            staff.http.headers["X-Forwarded-For"] = f"10.9.{n}.1, 127.0.0.1"
            codes.append(staff.login(f"guess{n}", "wrong-password-1").status_code)
    finally:
        server.stop()
    assert codes == [401] * 20 + [429]


def test_a_copy_of_the_session_cookie_is_dead_after_logout(make_staff, client):
    make_staff("boss", "manager")
    staff = client()
    assert staff.login("boss").url.endswith("/admin/")
    copied = staff.http.cookies.get("vantorel_admin")
    assert staff.post("/logout").url.endswith("/admin/login")
    thief = client()
    thief.http.cookies.set("vantorel_admin", copied, path="/admin")
    assert thief.get("/orders").url.endswith("/admin/login")


@pytest.mark.parametrize(
    ("method", "path", "data"),
    [
        ("post", "/login", {"name": "bo\x00ss", "password": "x" * 12}),
        ("get", "/orders?number=%00", None),
        ("get", "/orders?phone=%00", None),
        ("get", "/products?q=%00", None),
        ("get", "/coupons?code=%00", None),
        ("get", "/logs?text=%00", None),
        ("post", "/staff/add", {"name": "a\x00b", "role": "clerk"}),
        ("post", "/settings/keywords", {"name": "k", "keyword": "a\x00"}),
        ("post", "/settings/accounts", {"name": "n\x00", "ticket": "t"}),
    ],
)
def test_a_nul_character_in_any_field_is_refused_before_the_page_acts(
    shop, manager, method, path, data
):
    # no text of the shop may hold one: the database refuses it (or PostgreSQL's LIKE does)
    reply = manager.get(path) if method == "get" else manager.post(path, data)
    assert (reply.status_code, reply.text) == (400, "请求含有不可用的字符")
    with shop.env() as env:
        assert env["staff.user"].search_count([]) == 1


@pytest.mark.parametrize(
    "path", ["/logs?day=0001-01-01", "/orders?date_from=0001-01-01", "/orders?date_to=9999-12-31"]
)
def test_a_day_at_the_edge_of_the_calendar_is_no_filter(clerk, path):
    # its bounds in UTC (eight hours off) would fall outside the calendar
    assert clerk.get(path).status_code == 200
