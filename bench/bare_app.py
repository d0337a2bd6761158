"""The yardstick of the serving benchmark: two routes of the shop as a bare WSGI app.

``/api/post_user_info`` and ``/api/post_search_user_coupon`` answered by hand on the same
SQLite file, with the queries the host sends (one per model) in one transaction, werkzeug for
the request and the reply, and the same JSON bytes.  Nothing here uses the records layer or
the host's framework.
"""

from __future__ import annotations

import json
import sqlite3
import threading
from collections.abc import Callable
from typing import Any

from werkzeug.wrappers import Request, Response

CORS = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "POST"}
NOT_LOGGED_IN = {"code": 400, "message": "用户未登录"}


class BareShop:
    def __init__(self, db_path: str) -> None:
        self._db_path = db_path
        self._local = threading.local()
        self._routes: dict[str, Callable[[sqlite3.Connection, dict], dict]] = {
            "/api/post_user_info": user_info,
            "/api/post_search_user_coupon": wallet,
        }

    def _connection(self) -> sqlite3.Connection:
        connection = getattr(self._local, "connection", None)
        if connection is None:
            connection = sqlite3.connect(self._db_path, isolation_level=None)
            self._local.connection = connection
        return connection

    def __call__(self, environ: dict, start_response: Any) -> Any:
        request = Request(environ)
        route = self._routes.get(request.path)
        if route is None or request.method != "POST":
            return Response(status=404)(environ, start_response)
        db = self._connection()
        db.execute("BEGIN")
        try:
            data = route(db, request.form.to_dict())
        finally:
            db.execute("COMMIT")
        response = Response(json.dumps(data), content_type="application/json", headers=CORS)
        return response(environ, start_response)


def user_info(db: sqlite3.Connection, form: dict) -> dict:
    token = form.get("token")
    row = (
        db.execute(
            "SELECT id, name FROM tuk_user WHERE token = ? ORDER BY id LIMIT 1", [token]
        ).fetchone()
        if token
        else None
    )
    if row is None:
        return NOT_LOGGED_IN
    return {"name": row[1] or False, "code": 200, "message": "success"}


def wallet(db: sqlite3.Connection, form: dict) -> dict:
    token = form.get("token")
    user = (
        db.execute("SELECT id FROM tuk_user WHERE token = ? ORDER BY id", [token]).fetchone()
        if token
        else None
    )
    if user is None:
        return {"code": 200, "message": "用户未登录"}
    coupons = db.execute(
        "SELECT id, name, code, product_id, start_date, end_date FROM tuk_coupon "
        "WHERE tuk_user_id = ? AND state = 'exchange' ORDER BY id",
        [user[0]],
    ).fetchall()
    product_ids = sorted({row[3] for row in coupons if row[3]})
    marks = ", ".join("?" * len(product_ids))
    parents: dict[int, int | None] = {}
    products: dict[int, tuple] = {}
    if product_ids:
        for product_id, parent_id in db.execute(
            "SELECT product_id, parent_product_id FROM tuk_product_line "
            f"WHERE product_id IN ({marks}) ORDER BY id",
            product_ids,
        ):
            parents.setdefault(product_id, parent_id)
        for row in db.execute(
            f"SELECT id, name, image FROM tuk_product WHERE id IN ({marks})", product_ids
        ):
            products[row[0]] = row
    entries = []
    for coupon_id, name, code, product_id, start_date, end_date in coupons:
        _id, product_name, image = products.get(product_id, (False, False, False))
        entries.append(
            {
                "name": name or False,
                "code": code or False,
                "coupon_id": coupon_id,
                "product_id": product_id or False,
                "parent_product_id": parents.get(product_id) or False,
                "product_name": product_name or False,
                "image_url": image or False,
                "linkid": product_id or False,
                "start_date": start_date[:10] if start_date else False,
                "end_date": end_date[:10] if end_date else False,
            }
        )
    return {"code": 200, "data": entries, "message": "返回兑换券列表成功"}
