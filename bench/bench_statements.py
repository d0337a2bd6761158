"""SQL statements per request of the routes whose cost could grow with the caller's data.

The wallet (``post_search_user_coupon``), the order list (``post_sale_order_list``) and the
order detail (``post_sale_order_list_line``) at a small and a large size: goal, the same count
at both.  Order creation (``create_sale_order``) at 1 and 20 lines: goal, at most 2 statements
per line beyond a constant.  In process, on SQLite; the tests hold the exact counts.

    python bench/bench_statements.py
"""

from __future__ import annotations

import json
import sys
import tempfile
import threading
from pathlib import Path
from typing import Any

REPOSITORY = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPOSITORY))

from werkzeug.test import Client  # noqa: E402

from tests.controllers.test_statement_counts import (  # noqa: E402
    fill_orders,
    fill_wallet,
    order_body,
)
from vantorel_host.config import Settings  # noqa: E402
from vantorel_host.shop import build_registry, create_app  # noqa: E402
from vantorel_host.web.orm import Environment, connect  # noqa: E402


class Shop:
    """Just what the fill helpers of the tests use: a database and ``env()``."""

    def __init__(self, path: Path) -> None:
        self.registry = build_registry()
        self.db = connect(f"sqlite:///{path}")
        self.db.init_schema(self.registry)
        self.cursors: list[Any] = []
        cursors, lock = self.cursors, threading.Lock()

        class CountedCursor(self.db.cursor_class):  # type: ignore[name-defined]
            def __init__(self, *args: Any, **kwargs: Any) -> None:
                super().__init__(*args, **kwargs)
                with lock:
                    cursors.append(self)

        self.db.cursor_class = CountedCursor
        self.client = Client(create_app(Settings(), db=self.db, registry=self.registry))

    def env(self) -> Any:
        shop = self

        class Block:
            def __enter__(self) -> Environment:
                self.cr = shop.db.cursor()
                return Environment(self.cr, shop.registry)

            def __exit__(self, *exc: Any) -> None:
                self.cr.__exit__(*exc)

        return Block()

    def statements(self, path: str, **kwargs: Any) -> tuple[int, dict]:
        start = len(self.cursors)
        reply = self.client.post(path, **kwargs)
        return self.cursors[start].sql_count, json.loads(reply.data)


def measure(workdir: Path, name: str, fill: Any, request: Any) -> int:
    shop = Shop(workdir / f"{name}.db")
    fill(shop)
    count, reply = request(shop)
    if reply.get("code") != 200:
        raise SystemExit(f"{name}: {reply}")
    shop.db.close()
    return count


def main() -> int:
    token = {"token": "tok-a"}
    cases = {
        "post_search_user_coupon (coupons)": (
            (2, 40),
            lambda n: lambda shop: fill_wallet(shop, n),
            lambda n: lambda shop: shop.statements("/api/post_search_user_coupon", data=token),
        ),
        "post_sale_order_list (orders)": (
            (1, 30),
            lambda n: lambda shop: fill_orders(shop, n, 3),
            lambda n: lambda shop: shop.statements("/api/post_sale_order_list", data=token),
        ),
        "post_sale_order_list_line (lines)": (
            (1, 30),
            lambda n: lambda shop: fill_orders(shop, 1, n),
            lambda n: (
                lambda shop: shop.statements(
                    "/api/post_sale_order_list_line", data={**token, "order_id": "1"}
                )
            ),
        ),
    }
    print("SQL statements of the request's own transaction, SQLite, in process")
    ok = True
    with tempfile.TemporaryDirectory(prefix="bench-statements-") as workdir:
        for number, (label, (sizes, fill, request)) in enumerate(cases.items()):
            counts = [
                measure(Path(workdir), f"case{number}-{n}", fill(n), request(n)) for n in sizes
            ]
            met = counts[0] == counts[1]
            ok &= met
            print(
                f"  {label:<36} {counts[0]:>3} at {sizes[0]:>2}, {counts[1]:>3} at "
                f"{sizes[1]:>2}   goal: no growth, {'met' if met else 'NOT met'}"
            )

        def create(lines: int) -> int:
            def fill(shop: Shop) -> None:
                fill_orders(shop, 0, 0)

            def request(shop: Shop) -> tuple[int, dict]:
                with shop.env() as env:
                    dish = env["tuk.product"].search([], limit=1).id
                return shop.statements("/api/create_sale_order", json=order_body(lines, dish))

            return measure(Path(workdir), f"create{lines}", fill, request)

        one, many = create(1), create(20)
        per_line = (many - one) / 19
        ok &= per_line <= 2
        print(
            f"  {'create_sale_order (lines)':<36} {one:>3} at  1, {many:>3} at 20   "
            f"{per_line:.1f} per line, goal <= 2: {'met' if per_line <= 2 else 'NOT met'}"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
