"""A shop's books in records: orders in every money state, on SQLite and PostgreSQL."""

from __future__ import annotations

import contextlib
import datetime
import itertools
from collections.abc import Iterator
from typing import Any

import pytest

from vantorel_host.shop import build_registry
from vantorel_host.web.orm import Environment

DAY = datetime.date(2026, 5, 20)
# Naive UTC, the records' basis: 08:30 in Shanghai on DAY.
DURING_DAY = datetime.datetime(2026, 5, 20, 0, 30)
_serials = itertools.count(1)


class Books:
    """Writes orders, units and refunds straight into a database, one transaction per call."""

    def __init__(self, db: Any) -> None:
        self.db = db
        self.registry = build_registry()
        with self.env() as env:
            self.user = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "t-a"}).id
            self.other_user = env["tuk.user"].create({"name": "B", "openid": "o-b"}).id
            self.rice = env["tuk.product"].create({"name": "米饭", "unit_price": 12.0}).id
            self.noodles = env["tuk.product"].create({"name": "面条", "unit_price": 8.5}).id

    @contextlib.contextmanager
    def env(self) -> Iterator[Environment]:
        with self.db.cursor() as cr:
            yield Environment(cr, self.registry)

    def order(
        self,
        units: list[dict[str, Any]],
        *,
        paid_at: datetime.datetime | None = DURING_DAY,
        state: str = "paid",
        user: int | None = None,
    ) -> dict[str, Any]:
        """An order of ``units`` (each: ``price`` or ``coupon``, ``pick_code``, ``state``);
        paid at ``paid_at`` (naive UTC), unpaid when None."""
        with self.env() as env:
            order = env["sale.order"].create(
                {
                    "tuk_user_id": user or self.user,
                    "state": state,
                    "is_paid": paid_at is not None,
                    "pay_time": paid_at or False,
                    "transaction_id": f"4200{next(_serials):024d}" if paid_at else False,
                }
            )
            lines = []
            for unit in units:
                values = {
                    "sale_order_id": order.id,
                    "product_id": unit.get("product", self.rice),
                    "quantity": 1,
                    "unit_price": unit.get("price", 0.0),
                    "pick_code": unit.get("pick_code", False),
                    "detail_state": unit.get(
                        "state", "success" if unit.get("pick_code") else "wait"
                    ),
                }
                if "coupon" in unit:
                    values["coupon_ids"] = [(6, 0, [unit["coupon"]])]
                lines.append(env["sale.order.line"].create(values).id)
            return {"id": order.id, "name": order.name, "lines": lines}

    def coupon(self, product: int | None = None, owner: int | None = None) -> int:
        with self.env() as env:
            return (
                env["tuk.coupon"]
                .create(
                    {
                        "code": f"C{next(_serials):04d}",
                        "state": "done",
                        "tuk_user_id": owner or self.user,
                        "product_id": product or self.rice,
                    }
                )
                .id
            )

    def refund(
        self, order: dict[str, Any], yuan: float = 0.0, *, state: str, line: int | None = None
    ) -> str:
        """A refund of ``yuan`` (the whole order when 0): "done", "draft" (WeChat Pay has not
        reported it) or "fail" (refused)."""
        with self.env() as env:
            refund = env["sale.refund.order"].create(
                {
                    "sale_order_id": order["id"],
                    "tuk_user_id": self.user,
                    "amount_fen": round(yuan * 100),
                    "amount": yuan,
                    "state": state,
                }
            )
            if line:
                env["sale.order.line"].browse(line).refund_id = refund
            return refund.name

    def write(self, model: str, record_id: int, **values: Any) -> None:
        with self.env() as env:
            env[model].browse(record_id).write(values)


@pytest.fixture
def books(backend: str, make_database: Any) -> Iterator[Books]:
    yield Books(make_database(build_registry(), backend))
