"""The yardstick of the menu benchmark: ``/api/post_menu_list`` written tight, by hand.

A bare WSGI app on the same SQLite file that sends one query per model (the ordering-service
token, the accounts, the combo lines, the products, the categories), asks the ordering
service for the same menu, answers the same bytes as the host and writes the same three API
log entries in a transaction of their own.  Nothing here is shared with the records layer.
"""

from __future__ import annotations

import json
import re
import sqlite3
import threading
from typing import Any

import requests
from werkzeug.wrappers import Request, Response

from vantorel_host.addon.helpers.logs import log_text

_LINK_SEPARATOR = re.compile("[,，]")


class MenuReference:
    def __init__(self, db_path: str, ordering_url: str, timeout: float = 30.0) -> None:
        self._db_path = db_path
        self._url = ordering_url + "/TUKCore.asmx/TUKAPI_GetMenu"
        self._timeout = timeout
        self._local = threading.local()
        self._session = requests.Session()

    def _connection(self) -> sqlite3.Connection:
        connection = getattr(self._local, "connection", None)
        if connection is None:
            connection = sqlite3.connect(self._db_path, isolation_level=None)
            self._local.connection = connection
        return connection

    def __call__(self, environ: dict, start_response: Any) -> Any:
        request = Request(environ)
        body = self.menu(request.form["date"], request.form["storecode"])
        response = Response(body, content_type="application/json")
        return response(environ, start_response)

    def menu(self, date: str, storecode: str) -> bytes:
        db = self._connection()
        logs = [("查询菜单开始", "卡券", "post_menu_list")]
        db.execute("BEGIN")
        try:
            row = db.execute(
                "SELECT value FROM ir_config_parameter WHERE key = ?", ["token"]
            ).fetchone()
            token = (row and row[0]) or False
            accounts = db.execute(
                "SELECT ticket, deviceid FROM account_config WHERE effective = 1 ORDER BY id"
            ).fetchall()
            menu: list = []
            for ticket, deviceid in accounts:
                payload = {
                    "token": token,
                    "date": date,
                    "storecode": storecode,
                    "ticket": ticket or False,
                    "deviceid": deviceid or False,
                    "linkid": "",
                }
                result = self._session.post(self._url, json=payload, timeout=self._timeout).json()
                logs.append(("获取菜单信息", "卡卷后台获取菜单", log_text(result)))
                if result.get("d", {}).get("code") == 0:
                    menu = json.loads(result["d"]["data"])
                    break
            lines = db.execute(
                "SELECT parent_product_id, product_id FROM tuk_product_line ORDER BY id"
            ).fetchall()
            products = db.execute(
                "SELECT id, name, link_id, image, unit_price, remark, "
                "is_multiple, type_id FROM tuk_product ORDER BY id"
            ).fetchall()
            types = db.execute(
                "SELECT id, number, name, image FROM tuk_product_type ORDER BY number, id"
            ).fetchall()
        finally:
            db.execute("COMMIT")
        categories = _categories(menu, lines, products, types)
        logs.append(("查询菜单结束", "卡券", "post_menu_list"))
        self._write_logs(db, logs)
        data = {"code": 200, "message": "获取菜单信息成功", "data": categories}
        return json.dumps(data).encode()

    @staticmethod
    def _write_logs(db: sqlite3.Connection, logs: list[tuple[str, str, str]]) -> None:
        db.execute("BEGIN")
        try:
            values = ", ".join(["(?, ?, ?, datetime('now'), datetime('now'))"] * len(logs))
            db.execute(
                "INSERT INTO api_log (log_title, log_role, log, create_date, write_date) "
                f"VALUES {values}",
                [value for entry in logs for value in entry],
            )
        finally:
            db.execute("COMMIT")


def _categories(menu: list, lines: list, products: list, types: list) -> list[dict]:
    on_sale = set()
    for menu_class in menu:
        entries: list[dict]
        if "childClassList" in menu_class:
            entries = []
            for child_class in menu_class["childClassList"] or []:
                entries.extend(child_class.get("menuList") or [])
        else:
            entries = menu_class.get("menuList") or []
        for item in entries:
            if item.get("saleFlag") == "Y":
                on_sale.add(item.get("linkId", ""))

    by_id = {row[0]: row for row in products}
    components = {product_id for _parent, product_id in lines if product_id}
    parts: dict[int, list[int]] = {}
    for parent, product_id in lines:
        if parent:
            parts.setdefault(parent, []).append(product_id)
    by_type: dict[int, list[tuple]] = {}
    for row in products:
        if row[7]:
            by_type.setdefault(row[7], []).append(row)

    def available(row: tuple) -> bool:
        link_id = row[2]
        return bool(link_id) and all(p in on_sale for p in _LINK_SEPARATOR.split(link_id))

    def entry(row: tuple) -> dict:
        return {
            "num": 0,
            "product_id": row[0],
            "link_id": row[0],
            "coupon_id": [],
            "type": "2",
            "name": row[1] or False,
            "remark": row[5] or False,
            "unit_price": float(row[4] or 0.0),
            "image": row[3] or False,
        }

    categories = []
    for type_id, number, name, image in types:
        children = []
        for row in by_type.get(type_id, ()):
            if row[6]:
                grandchildren = [
                    entry(by_id[p])
                    for p in parts.get(row[0], ())
                    if p in by_id and available(by_id[p])
                ]
                if grandchildren:
                    children.append(
                        {**entry(row), "grandchild": grandchildren, "is_multiple": True}
                    )
            elif row[0] not in components and available(row):
                children.append({**entry(row), "is_multiple": False})
        if children:
            categories.append(
                {
                    "number": number or 0,
                    "name": name or False,
                    "icon": image or False,
                    "children": children,
                }
            )
    categories.sort(key=lambda category: category["number"])
    return categories
