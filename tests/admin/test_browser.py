"""The back office in a real headless Chromium (Debian's), driven by Playwright."""

from __future__ import annotations

import csv
import io

import pytest

from tests.admin.conftest import PASSWORD, paid_order


def _log_in(chromium, shop, name):
    page = chromium.new_context(accept_downloads=True).new_page()
    page.goto(shop.url + "/admin/")
    page.fill("input[name=name]", name)
    page.fill("input[name=password]", PASSWORD)
    page.click("button[type=submit]")
    page.wait_for_url("**/admin/")
    return page


@pytest.mark.parametrize("backend", ["sqlite"], indirect=True)
def test_a_manager_issues_coupons_and_reads_the_dashboard(shop, chromium, make_staff, admin_clock):
    make_staff("boss", "manager")
    with shop.env() as env:
        env["tuk.product"].create({"name": "Drink", "unit_price": 5, "link_id": "D1"})
        env["sale.order"].create({"phone": "13800000001", "is_paid": True, "state": "paid"})
    page = _log_in(chromium, shop, "boss")
    assert page.locator("#orders-chart svg rect.bar").count() == 14

    page.click("text=优惠券")
    page.fill("#issue-form input[name=count]", "10")
    page.click("#issue-form button[type=submit]")
    assert "共 10 张" in page.locator(".notice").inner_text()
    with page.expect_download() as info:
        page.click("#batches a.download >> nth=0")
    rows = list(csv.DictReader(io.StringIO(open(info.value.path(), encoding="utf-8").read())))
    assert len(rows) == 10


@pytest.mark.parametrize("backend", ["sqlite"], indirect=True)
def test_a_clerk_is_offered_no_refund(shop, chromium, make_staff, admin_clock, wechat_app):
    make_staff("clerk1", "clerk")
    order_id = paid_order(shop)
    page = _log_in(chromium, shop, "clerk1")
    assert page.locator("text=设置").count() == 0
    page.goto(f"{shop.url}/admin/orders/{order_id}")
    assert page.locator("text=立即对账此订单").count() == 1
    assert page.locator("text=退款未出餐的份数").count() == 0
    assert page.locator("text=补偿退款").count() == 0
    page.goto(f"{shop.url}/admin/settings")
    assert "无权访问" in page.content()
