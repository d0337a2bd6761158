"""SQL statements per request: the wallet, the order list and the order detail cost the same
for a few records as for many; creating an order costs a few statements per line."""

from __future__ import annotations

import datetime
import threading
from collections.abc import Iterator
from typing import Any

import pytest

STORE = {
    "store_name": "人民广场店",
    "store_code": "S001",
    "store_address": "上海市黄浦区",
    "store_phone": "021-63210000",
    "city_name": "上海",
    "city_code": "310100",
}


class StatementCounter:
    """The statements of every transaction that the host opens on the shop's database."""

    def __init__(self, db: Any) -> None:
        self.cursors: list[Any] = []
        lock = threading.Lock()
        cursors = self.cursors

        class CountedCursor(db.cursor_class):
            def __init__(self, *args: Any, **kwargs: Any) -> None:
                super().__init__(*args, **kwargs)
                with lock:
                    cursors.append(self)

        db.cursor_class = CountedCursor

    def request(self, shop: Any, path: str, **kwargs: Any) -> tuple[int, Any]:
        """(statements of the request's own transaction, decoded reply)."""
        start = len(self.cursors)
        reply = shop.call(path, **kwargs)
        return self.cursors[start].sql_count, reply


@pytest.fixture
def counter(shop: Any) -> Iterator[StatementCounter]:
    base = shop.db.cursor_class
    yield StatementCounter(shop.db)
    shop.db.cursor_class = base


def fill_wallet(shop: Any, coupons: int) -> None:
    """A user whose coupons are each for a dish of its own, each dish part of a combo."""
    with shop.env() as env:
        user = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-a"})
        combo = env["tuk.product"].create({"name": "套餐", "is_multiple": True})
        dishes = env["tuk.product"].create(
            [{"name": f"菜{n}", "image": f"http://img.test/{n}.png"} for n in range(coupons)]
        )
        env["tuk.product.line"].create(
            [{"parent_product_id": combo.id, "product_id": dish.id} for dish in dishes]
        )
        env["tuk.coupon"].create(
            [
                {
                    "name": f"券{n}",
                    "code": f"C-{n}",
                    "state": "exchange",
                    "tuk_user_id": user.id,
                    "product_id": dish.id,
                    "start_date": datetime.date(2025, 1, 1),
                    "end_date": datetime.date(2025, 12, 31),
                }
                for n, dish in enumerate(dishes)
            ]
        )


def fill_orders(shop: Any, orders: int, lines: int) -> list[int]:
    """Paid orders of one user, each with lines of two dishes, one line paid by a coupon."""
    with shop.env() as env:
        user = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-a"})
        dishes = env["tuk.product"].create(
            [
                {"name": "米饭", "link_id": "1001", "unit_price": 9.5},
                {"name": "面条", "link_id": "1002", "unit_price": 9.5},
            ]
        )
        ids = []
        for o in range(orders):
            coupon = env["tuk.coupon"].create(
                {
                    "code": f"C-{o}",
                    "state": "done",
                    "tuk_user_id": user.id,
                    "product_id": dishes[0].id,
                }
            )
            order = env["sale.order"].create(
                {
                    "tuk_user_id": user.id,
                    "phone": "13912345678",
                    "state": "paid",
                    "is_paid": True,
                    **STORE,
                    "line_ids": [
                        (
                            0,
                            0,
                            {
                                "product_id": dishes[n % 2].id,
                                "unit_price": 0.0 if n == 0 else 9.5,
                                "coupon_ids": [(6, 0, [coupon.id])] if n == 0 else [],
                                "detail_state": "success",
                                "pick_code": f"P{o}{n}",
                            },
                        )
                        for n in range(lines)
                    ],
                }
            )
            ids.append(order.id)
        return ids


def order_body(lines: int, dish: int) -> dict[str, Any]:
    body = {"token": "tok-a", "phone": "13912345678", "type": 1, **STORE, "remark": ""}
    body["data"] = [{"coupon_id": [], "product_id": dish, "num": lines, "unit_price": 9.5}]
    return body


# Exact counts, so that a change in either direction is seen and the figures kept true.
WALLET = 4  # user, coupons, combo lines, dishes
ORDER_LIST = 4  # user, orders, lines, dishes
ORDER_DETAIL = 5  # user, order, lines, dishes, coupons of the lines
# creating an order: a constant (PostgreSQL asks the transaction's time once more), and
# one INSERT per line; totals are stored once, at the commit
ORDER_CREATION = {"sqlite": (10, 1), "postgresql": (11, 1)}


@pytest.mark.parametrize("coupons", [2, 30])
def test_wallet_costs_the_same_for_any_number_of_coupons(
    shop: Any, counter: StatementCounter, coupons: int
) -> None:
    fill_wallet(shop, coupons)
    count, reply = counter.request(shop, "/api/post_search_user_coupon", data={"token": "tok-a"})
    assert len(reply["data"]) == coupons
    assert all(entry["parent_product_id"] for entry in reply["data"])
    assert count == WALLET


@pytest.mark.parametrize("orders", [1, 12])
def test_order_list_costs_the_same_for_any_number_of_orders(
    shop: Any, counter: StatementCounter, orders: int
) -> None:
    fill_orders(shop, orders, 3)
    count, reply = counter.request(shop, "/api/post_sale_order_list", data={"token": "tok-a"})
    assert [entry["quantity"] for entry in reply["data"]] == [3] * orders
    assert count == ORDER_LIST


@pytest.mark.parametrize("lines", [1, 16])
def test_order_detail_costs_the_same_for_any_number_of_lines(
    shop: Any, counter: StatementCounter, lines: int
) -> None:
    (order,) = fill_orders(shop, 1, lines)
    form = {"token": "tok-a", "order_id": str(order)}
    count, reply = counter.request(shop, "/api/post_sale_order_list_line", data=form)
    assert len(reply["data"]["detail"]) == lines
    assert reply["data"]["detail"][0]["coupon_id"]
    assert count == ORDER_DETAIL


@pytest.mark.parametrize("lines", [1, 10])
def test_order_creation_costs_at_most_two_statements_per_line(
    shop: Any, backend: str, counter: StatementCounter, lines: int
) -> None:
    fill_orders(shop, 0, 0)
    with shop.env() as env:
        dish = env["tuk.product"].search([], limit=1).id
    body = order_body(lines, dish)
    count, reply = counter.request(shop, "/api/create_sale_order", json_body=body)
    assert reply["code"] == 200
    with shop.env() as env:
        order = env["sale.order"].browse(reply["order_id"])
        assert (order.number, order.amount) == (lines, 9.5 * lines)
    constant, per_line = ORDER_CREATION[backend]
    assert per_line <= 2
    assert count == constant + per_line * lines
