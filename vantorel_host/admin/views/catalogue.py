"""Products and the menu: categories, link ids, prices, the last synchronisation, accounts."""

from __future__ import annotations

import werkzeug.wrappers

from vantorel_host.admin.context import AdminRequest
from vantorel_host.admin.pages import paged_search
from vantorel_host.admin.routes import AdminRoute

PAGE_SIZE = 50
SYNC_END_TITLE = "查询菜单结束"


def product_list(req: AdminRequest) -> werkzeug.wrappers.Response:
    text = req.args.get("q", "").strip()[:100]
    domain = ["|", ("name", "ilike", text), ("link_id", "ilike", text)] if text else []
    products = req.env["tuk.product"].sudo()
    page, found = paged_search(
        products, domain, req.args.get("page"), PAGE_SIZE, order="type_id, id"
    )
    last_sync = (
        req.env["api.log"]
        .sudo()
        .search([("log_title", "=", SYNC_END_TITLE)], limit=1, order="id desc")
    )
    accounts = req.env["account.config"].sudo().search([], order="id")
    return req.render(
        "products.html",
        products=found,
        page=page,
        q=text,
        query=page.query({"q": text} if text else {}),
        last_sync=last_sync.create_date if last_sync else None,
        accounts=accounts,
    )


ROUTES = [AdminRoute("/products", product_list)]
