"""Fixtures: the back office over real HTTP, with staff users and a clock under the test's hand."""

from __future__ import annotations

import re
import time
from collections.abc import Callable
from typing import Any

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import WechatPayClient
from vantorel_host.admin import AdminApp
from vantorel_host.admin.security import hash_password
from vantorel_host.web.orm import Environment

PASSWORD = "correct-horse-battery"
_CSRF = re.compile(r'name="csrf_token" value="([^"]+)"')


class StaffClient:
    """A browser-like client of the back office: keeps cookies and the page's CSRF token."""

    def __init__(self, base: str) -> None:
        self.base = base
        self.http = requests.Session()
        self.csrf = ""

    def get(self, path: str, **kwargs: Any) -> requests.Response:
        reply = self.http.get(self.base + path, timeout=30, **kwargs)
        self._remember_csrf(reply)
        return reply

    def post(
        self, path: str, data: dict[str, Any] | None = None, *, csrf: bool = True, **kwargs: Any
    ) -> requests.Response:
        if csrf and not self.csrf:
            self.get("/login")
        form = {**(data or {}), **({"csrf_token": self.csrf} if csrf else {})}
        reply = self.http.post(self.base + path, data=form, timeout=30, **kwargs)
        self._remember_csrf(reply)
        return reply

    def login(self, name: str, password: str = PASSWORD) -> requests.Response:
        return self.post("/login", {"name": name, "password": password})

    def _remember_csrf(self, reply: requests.Response) -> None:
        found = _CSRF.search(reply.text)
        if found:
            self.csrf = found.group(1)


class AdminClock:
    """The back office's clock, moved by the test instead of by sleeping."""

    def __init__(self) -> None:
        self.now = time.time()

    def __call__(self) -> float:
        return self.now

    def advance(self, seconds: float) -> None:
        self.now += seconds


@pytest.fixture
def admin_clock(shop: Any) -> AdminClock:
    clock = AdminClock()
    admin: AdminApp = shop.app.mounts["/admin"]
    admin.clock = clock
    return clock


@pytest.fixture(scope="session")
def password_hash() -> str:
    """PASSWORD hashed once: a hash costs a sixth of a second on purpose, and a test cannot
    tell two hashes of the same password apart. The staff command's test adds staff as the
    shop does."""
    return hash_password(PASSWORD)


@pytest.fixture
def make_staff(shop: Any, password_hash: str) -> Callable[[str, str], str]:
    def make(name: str, role: str) -> str:
        with shop.db.cursor() as cr:
            users = Environment(cr, shop.registry)["staff.user"].sudo()
            users.create({"name": name, "role": role, "password_hash": password_hash})
        return name

    return make


@pytest.fixture
def client(shop: Any, admin_clock: AdminClock) -> Callable[[], StaffClient]:
    return lambda: StaffClient(shop.url + "/admin")


def _logged_in(make_staff: Any, client: Any, name: str, role: str) -> StaffClient:
    make_staff(name, role)
    staff = client()
    assert staff.login(name).url.endswith("/admin/")
    return staff


@pytest.fixture
def manager(make_staff: Any, client: Any) -> StaffClient:
    return _logged_in(make_staff, client, "boss", "manager")


@pytest.fixture
def clerk(make_staff: Any, client: Any) -> StaffClient:
    return _logged_in(make_staff, client, "clerk1", "clerk")


def paid_order(shop, states=("success", "fail")):
    """An order of 12.50-yuan units, really paid at WeChat Pay; the first unit delivered."""
    with shop.env() as env:
        product = env["tuk.product"].create({"name": "Combo", "unit_price": 12.5, "link_id": "C"})
        order = env["sale.order"].create({"phone": "13800000001", "state": "pick"})
        for state in states:
            env["sale.order.line"].create(
                {
                    "sale_order_id": order.id,
                    "product_id": product.id,
                    "unit_price": 12.5,
                    "quantity": 1,
                    "detail_state": state,
                    "pick_code": "A1001" if state == "success" else False,
                }
            )
        name, order_id, amount = order.name, order.id, order.amount
    client = WechatPayClient.from_settings(shop.settings, demo.WECHAT_APP_ID)
    client.start_jsapi_order(
        description="点餐", amount=round(amount * 100), openid="o-a", out_trade_no=name
    )
    shop.sims.pay.app.simulate_payment(name)
    transaction_id = shop.sims.pay.app.transactions[name].transaction_id
    with shop.env() as env:
        env["sale.order"].browse(order_id).write(
            {"is_paid": True, "transaction_id": transaction_id}
        )
    return order_id
