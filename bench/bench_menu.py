"""Benchmark of the menu listing (``/api/post_menu_list``): SQL statements and latency per request.

The real route is driven over HTTP against a host on a SQLite file, with the ordering-service
simulator as the outside service, beside a tight reference (``menu_reference.py``: one query
per model, the same bytes) served the same way on the same file; requests alternate between
the two.  Two series: products at 40 categories, and categories at 2,000 products, all with
300 combo lines.  Goals: at most 1.3 times the reference's time at every shape, and
statements that grow by at most one per category.

    python bench/bench_menu.py [--requests N]
"""

from __future__ import annotations

import argparse
import contextlib
import os
import statistics
import sys
import tempfile
import threading
import time
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import requests

REPOSITORY = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPOSITORY))

from bench.menu_reference import MenuReference  # noqa: E402
from vantorel_host import demo_data as demo  # noqa: E402
from vantorel_host.config import Settings  # noqa: E402
from vantorel_host.shop import build_registry, create_app  # noqa: E402
from vantorel_host.web.orm import Environment, connect  # noqa: E402
from vantorel_simulators.ordering import OrderingService  # noqa: E402
from vantorel_simulators.server import RunningServer, start  # noqa: E402

STORE = "BENCH01"
COMPONENTS_PER_COMBO = 5
ON_SALE_EVERY = 10  # one link id in ten is sold out
TIME_GOAL = 1.3  # the host's median against the reference's


@dataclass(frozen=True)
class Shape:
    products: int
    categories: int
    combo_lines: int

    @property
    def label(self) -> str:
        return f"{self.products} products, {self.categories} categories, {self.combo_lines} lines"


@dataclass(frozen=True)
class Figures:
    shape: Shape
    statements: int  # in the request's own transaction
    log_statements: int  # in the transaction that writes its API log entries afterwards
    median_ms: float
    reference_ms: float
    categories_listed: int
    products_listed: int


class StatementCounter:
    """Counts the statements of every transaction that the host opens on a database."""

    def __init__(self, db: Any) -> None:
        self.cursors: list[Any] = []
        lock = threading.Lock()
        cursors = self.cursors
        base = db.cursor_class

        class CountedCursor(base):  # type: ignore[misc, valid-type]
            def __init__(self, *args: Any, **kwargs: Any) -> None:
                super().__init__(*args, **kwargs)
                with lock:
                    cursors.append(self)

        db.cursor_class = CountedCursor

    @contextlib.contextmanager
    def measuring(self) -> Iterator[list[int]]:
        """The statement counts of the transactions opened inside the block, in order."""
        start = len(self.cursors)
        counts: list[int] = []
        yield counts
        counts.extend(cr.sql_count for cr in self.cursors[start:])


def link_id(number: int) -> str:
    return f"L{number:05d}"


def service_menu(products: int) -> list[dict[str, Any]]:
    """The store's menu at the ordering service: every local link id, nine in ten on sale."""
    entries = [
        {
            "linkId": link_id(n),
            "saleFlag": "N" if n % ON_SALE_EVERY == 0 else "Y",
            "nameCn": f"菜品{n}",
            "descCn": "",
            "imageUrl": f"/upload/menu/{n}.png",
            "price": 1000 + n,
        }
        for n in range(products)
    ]
    classes = [
        {"className": f"类{start}", "menuList": entries[start : start + 100]}
        for start in range(0, len(entries), 200)
    ]
    classes += [
        {
            "className": f"组{start}",
            "childClassList": [{"className": "子类", "menuList": entries[start : start + 100]}],
        }
        for start in range(100, len(entries), 200)
    ]
    return classes


def seed(env: Environment, shape: Shape, token: str) -> None:
    env["ir.config_parameter"].sudo().set_param("token", token)
    ticket, deviceid = demo.ORDERING_ACCOUNTS[0]
    env["account.config"].sudo().create({"ticket": ticket, "deviceid": deviceid})
    types = (
        env["tuk.product.type"]
        .sudo()
        .create(
            [
                {
                    "number": shape.categories - n,
                    "name": f"类别{n}",
                    "image": f"https://img.test/{n}.png",
                }
                for n in range(shape.categories)
            ]
        )
    )
    combos = shape.combo_lines // COMPONENTS_PER_COMBO
    values = []
    for n in range(shape.products):
        values.append(
            {
                "name": f"菜品{n}",
                "link_id": link_id(n) if n % 7 else f"{link_id(n)},{link_id(n + 1)}",
                "unit_price": (1000 + n) / 100,
                "remark": f"说明{n}",
                "image": f"https://img.test/menu/{n}.png",
                "is_multiple": n < combos,
                "type_id": types[n % shape.categories].id,
            }
        )
    products = env["tuk.product"].sudo().create(values)
    # Each combo picks among components that are products of their own further on.
    components = products[combos:]
    lines = []
    for c in range(combos):
        for k in range(COMPONENTS_PER_COMBO):
            component = components[(c * COMPONENTS_PER_COMBO + k) % len(components)]
            lines.append({"parent_product_id": products[c].id, "product_id": component.id})
    env["tuk.product.line"].sudo().create(lines)


@contextlib.contextmanager
def silenced_stdout() -> Iterator[None]:
    """The route prints a diagnostic line per product; keep it out of the figures' output."""
    with open(os.devnull, "w") as devnull, contextlib.redirect_stdout(devnull):
        yield


def measure(
    shape: Shape,
    ordering: OrderingService,
    ordering_url: str,
    requests_per_shape: int,
    workdir: Path,
) -> Figures:
    registry = build_registry()
    db_path = workdir / f"menu-{shape.products}-{shape.categories}.db"
    db = connect(f"sqlite:///{db_path}")
    db.init_schema(registry)
    token = ordering.issue_token()
    ordering.set_menu(STORE, service_menu(shape.products))
    with db.cursor() as cr:
        seed(Environment(cr, registry), shape, token)
    counter = StatementCounter(db)
    settings = Settings(ordering_url=ordering_url, http_timeout=30.0)
    server: RunningServer = start(create_app(settings, db=db, registry=registry))
    reference = start(MenuReference(str(db_path), ordering_url))
    url = server.url + "/api/post_menu_list"
    reference_url = reference.url + "/api/post_menu_list"
    form = {"date": "2025-03-14", "storecode": STORE}
    session = requests.Session()

    def timed(target: str) -> float:
        started = time.perf_counter()
        session.post(target, data=form, timeout=120).raise_for_status()
        return time.perf_counter() - started

    try:
        with silenced_stdout():
            reply = session.post(url, data=form, timeout=120)  # warm-up, and the check
            reply.raise_for_status()
            expected = session.post(reference_url, data=form, timeout=120)
            if expected.content != reply.content:
                raise AssertionError(f"{shape.label}: the reference answers other bytes")
            with counter.measuring() as counts:
                session.post(url, data=form, timeout=120).raise_for_status()
            timings, reference_timings = [], []
            for _ in range(requests_per_shape):
                timings.append(timed(url))
                reference_timings.append(timed(reference_url))
    finally:
        server.stop()
        reference.stop()
        db.close()
    data = reply.json()["data"]
    return Figures(
        shape=shape,
        statements=counts[0],
        log_statements=sum(counts[1:]),
        median_ms=statistics.median(timings) * 1000,
        reference_ms=statistics.median(reference_timings) * 1000,
        categories_listed=len(data),
        products_listed=sum(len(category["children"]) for category in data),
    )


def print_table(title: str, rows: list[Figures]) -> None:
    print(title)
    print(
        f"  {'shape':<46} {'SQL/request':>11} {'+log tx':>8} {'host ms':>8} "
        f"{'ref. ms':>8} {'ratio':>6} {'listed':>14}"
    )
    for f in rows:
        listed = f"{f.categories_listed} cat/{f.products_listed}"
        print(
            f"  {f.shape.label:<46} {f.statements:>11} {f.log_statements:>8} "
            f"{f.median_ms:>8.1f} {f.reference_ms:>8.1f} {f.median_ms / f.reference_ms:>6.2f} "
            f"{listed:>14}"
        )


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=15, help="timed requests per shape")
    args = parser.parse_args(argv)

    ordering = OrderingService(accounts=dict(demo.ORDERING_ACCOUNTS))
    simulator = start(ordering)
    main_shape = Shape(2000, 40, 300)
    by_products = [Shape(500, 40, 300), main_shape, Shape(8000, 40, 300)]
    by_categories = [Shape(2000, 10, 300), main_shape, Shape(2000, 160, 300)]
    results: dict[Shape, Figures] = {}
    try:
        with tempfile.TemporaryDirectory(prefix="bench-menu-") as workdir:
            for shape in dict.fromkeys(by_products + by_categories):
                results[shape] = measure(
                    shape, ordering, simulator.url, args.requests, Path(workdir)
                )
    finally:
        simulator.stop()

    print(
        "post_menu_list on SQLite, over HTTP, ordering-service simulator on loopback; "
        f"medians of {args.requests} requests, alternating with the tight reference"
    )
    print_table("growth with products (40 categories):", [results[s] for s in by_products])
    print_table("growth with categories (2,000 products):", [results[s] for s in by_categories])
    worst = max(results.values(), key=lambda f: f.median_ms / f.reference_ms)
    ratio = worst.median_ms / worst.reference_ms
    print(
        f"time: worst {ratio:.2f} of the reference ({worst.shape.label}), goal <= {TIME_GOAL}: "
        f"{'met' if ratio <= TIME_GOAL else 'NOT met'}"
    )
    few, many = results[by_categories[0]], results[by_categories[-1]]
    growth = (many.statements - few.statements) / (many.shape.categories - few.shape.categories)
    print(
        f"statements: {growth:.2f} more per category ({few.statements} at "
        f"{few.shape.categories}, {many.statements} at {many.shape.categories}), goal <= 1: "
        f"{'met' if growth <= 1 else 'NOT met'}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
