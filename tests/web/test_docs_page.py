"""The API reference at /api/docs renders the served document in a real Chromium, from the
shop alone."""

from __future__ import annotations

from typing import Any

import pytest
import requests

from vantorel_host.openapi import DOCS_PATH

pytestmark = pytest.mark.parametrize("backend", ["sqlite"])


def test_the_reference_page_renders_every_operation_from_the_shop_alone(
    shop: Any, chromium: Any
) -> None:
    page = chromium.new_page()
    fetched: list[str] = []
    page.on("request", lambda request: fetched.append(request.url))
    page.goto(shop.url + DOCS_PATH)
    page.wait_for_selector(".opblock-summary-path", timeout=30_000)

    assert "vantorel shop API" in page.locator(".info .title").inner_text()
    paths = page.locator(".opblock-summary-path").all_inner_texts()
    assert sorted(path.strip().replace("\u200b", "") for path in paths) == shop.app.routes
    # Every asset came from the shop: no CDN, no online validator.
    assert fetched and all(url.startswith(shop.url) for url in fetched), fetched

    # An operation opens with its request body and its replies.
    page.locator("#operations-OrderController-create_sale_order").click()
    page.wait_for_selector("#operations-OrderController-create_sale_order .responses-table")
    section = page.locator("#operations-OrderController-create_sale_order").inner_text()
    assert "Request body" in section and "200" in section


def test_the_reference_assets_are_served_cached(shop: Any) -> None:
    page = requests.get(shop.url + DOCS_PATH, timeout=30)
    assert page.status_code == 200 and page.headers["Content-Type"].startswith("text/html")
    for name, kind in [
        ("swagger-ui-bundle.js", "application/javascript"),
        ("swagger-ui.css", "text/css"),
    ]:
        asset = requests.get(f"{shop.url}{DOCS_PATH}/{name}", timeout=30)
        assert asset.status_code == 200 and asset.headers["Content-Type"].startswith(kind)
        assert "max-age" in asset.headers["Cache-Control"] and len(asset.content) > 10_000
