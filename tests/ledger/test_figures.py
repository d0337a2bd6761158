"""The ledger's figures over orders in every money state, its breaches, and the command."""

from __future__ import annotations

import datetime
import json
from typing import Any

import pytest

from tests.ledger.conftest import DAY, DURING_DAY, Books
from vantorel_host.addon.ledger import compute_ledger, shop_day_bounds
from vantorel_host.cli import main

DAY_START, DAY_END = shop_day_bounds(DAY)


def shop_of_every_state(books: Books) -> dict[str, Any]:
    """Orders paid on DAY in each state, one paid the day before, and one never paid."""
    coupon = books.coupon()
    orders = {
        # two paid units and a coupon unit, all picked up
        "delivered": books.order(
            [
                {"price": 12.0, "pick_code": "A1"},
                {"price": 8.5, "pick_code": "A2", "product": books.noodles},
                {"coupon": coupon, "pick_code": "A3"},
            ]
        ),
        # one unit picked up, the other failed and refunded
        "failed and refunded": books.order(
            [
                {"price": 15.0, "pick_code": "B1"},
                {"price": 9.0, "state": "fail"},
            ]
        ),
        # a failed unit whose refund WeChat Pay has not reported yet
        "refund pending": books.order([{"price": 7.0, "state": "fail"}]),
        # paid and placed, never answered by the relay
        "stranded": books.order([{"price": 6.0}, {"price": 6.0}]),
        # refunded as a whole (a refund without an amount)
        "refunded whole": books.order([{"price": 5.0, "state": "cancel"}], state="cancel"),
        # paid the instant DAY began in Shanghai (16:00 UTC the day before)
        "at midnight": books.order([{"price": 4.0, "pick_code": "M1"}], paid_at=DAY_START),
        # one second before: the day before
        "day before": books.order(
            [{"price": 3.0, "pick_code": "P1"}], paid_at=DAY_START - datetime.timedelta(seconds=1)
        ),
        "unpaid": books.order([{"price": 30.0}], paid_at=None, state="draft"),
    }
    failed = orders["failed and refunded"]
    books.refund(failed, 9.0, state="done", line=failed["lines"][1])
    pending = orders["refund pending"]
    books.refund(pending, 7.0, state="draft", line=pending["lines"][0])
    books.refund(orders["refunded whole"], state="done")
    return orders


def test_figures_of_the_day_and_of_all_time(books: Books) -> None:
    orders = shop_of_every_state(books)
    with books.env() as env:
        ledger = compute_ledger(env, DAY)

    names = {key: order["name"] for key, order in orders.items()}
    assert ledger.day.as_dict() == {
        "paid_fen": 2050 + 2400 + 700 + 1200 + 500 + 400,
        "delivered_fen": 2050 + 1500 + 400,
        "refunded_fen": 900 + 500,
        "refunding_fen": 700,
        "outstanding_fen": 1200,
        "outstanding_orders": [{"name": names["stranded"], "fen": 1200}],
        "refunding_orders": [{"name": names["refund pending"], "fen": 700}],
    }
    assert ledger.total.paid_fen == ledger.day.paid_fen + 300
    assert ledger.total.delivered_fen == ledger.day.delivered_fen + 300
    assert ledger.total.outstanding_fen == 1200
    assert ledger.breaches == ()

    with books.env() as env:
        day_before = compute_ledger(env, DAY - datetime.timedelta(days=1)).day
    assert (day_before.paid_fen, day_before.delivered_fen) == (300, 300)


def test_the_stranded_order_leaves_outstanding_once_delivered_or_refunded(books: Books) -> None:
    stranded = books.order([{"price": 6.0}, {"price": 6.0}])
    books.write("sale.order.line", stranded["lines"][0], pick_code="S1", detail_state="success")
    books.write("sale.order.line", stranded["lines"][1], detail_state="fail")
    with books.env() as env:
        assert compute_ledger(env, DAY).day.outstanding_fen == 600
    # WeChat Pay refused the first refund: nothing went back
    books.refund(stranded, 6.0, state="fail", line=stranded["lines"][1])
    with books.env() as env:
        assert compute_ledger(env, DAY).day.outstanding_fen == 600
    books.refund(stranded, 6.0, state="draft", line=stranded["lines"][1])
    with books.env() as env:
        ledger = compute_ledger(env, DAY)
    assert (ledger.day.outstanding_fen, ledger.day.refunding_fen) == (0, 600)


def plant_over_refund(books: Books, orders: dict[str, Any]) -> str:
    # a whole-order refund of an order whose units were all picked up
    books.refund(orders["delivered"], state="draft")
    return f"order {orders['delivered']['name']}: refunds of 2050 fen pass the 0 fen"


def plant_delivered_and_refunded(books: Books, orders: dict[str, Any]) -> str:
    order = orders["failed and refunded"]
    books.write("sale.order.line", order["lines"][1], pick_code="B2", detail_state="success")
    return f"order {order['name']}: unit {order['lines'][1]} both delivered"


def plant_coupon_twice(books: Books, orders: dict[str, Any]) -> str:
    with books.env() as env:
        coupon = env["sale.order.line"].browse(orders["delivered"]["lines"][2]).coupon_ids
        code = coupon.code
    books.order([{"coupon": coupon.id}])
    return f"coupon {code}: on 2 units"


def plant_coupon_for_another_dish(books: Books, orders: dict[str, Any]) -> str:
    coupon = books.coupon(product=books.noodles)
    order = books.order([{"coupon": coupon}])
    return f"pays for '米饭' in order {order['name']}, not for its own dish '面条'"


def plant_coupon_of_another_user(books: Books, orders: dict[str, Any]) -> str:
    coupon = books.coupon(owner=books.other_user)
    order = books.order([{"coupon": coupon}])
    return f"used in order {order['name']} of another user than its owner"


def plant_delivered_unpaid(books: Books, orders: dict[str, Any]) -> str:
    unpaid = orders["unpaid"]
    books.write("sale.order.line", unpaid["lines"][0], pick_code="U1", detail_state="success")
    return f"order {unpaid['name']}: unit {unpaid['lines'][0]} delivered (pick code U1) but"


@pytest.mark.parametrize(
    "plant",
    [
        plant_over_refund,
        plant_delivered_and_refunded,
        plant_coupon_twice,
        plant_coupon_for_another_dish,
        plant_coupon_of_another_user,
        plant_delivered_unpaid,
    ],
)
def test_a_planted_breach_is_reported_once_and_fails_the_command(
    books: Books, plant: Any, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture
) -> None:
    orders = shop_of_every_state(books)
    monkeypatch.setenv("VANTOREL_DATABASE_URL", books.db.url)
    assert main(["ledger", "--date", DAY.isoformat()]) == 0
    assert "every money invariant holds" in capsys.readouterr().out

    expected = plant(books, orders)
    assert main(["ledger", "--date", DAY.isoformat()]) == 1
    breaches = [line for line in capsys.readouterr().out.splitlines() if line.startswith("BREACH")]
    # one line per breach: a unit both delivered and refunded is also an over-refund
    assert sum(expected in line for line in breaches) == 1, breaches


def test_json_names_the_figures_and_the_orders(
    books: Books, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture
) -> None:
    orders = shop_of_every_state(books)
    monkeypatch.setenv("VANTOREL_DATABASE_URL", books.db.url)
    assert main(["ledger", "--json", "--date", DAY.isoformat()]) == 0
    report = json.loads(capsys.readouterr().out)
    for key in ("paid_fen", "delivered_fen", "refunded_fen", "refunding_fen", "outstanding_fen"):
        assert isinstance(report[key], int) and isinstance(report["total"][key], int)
    assert report["date"] == "2026-05-20" and report["breaches"] == []
    assert report["outstanding_orders"] == [{"name": orders["stranded"]["name"], "fen": 1200}]
    assert report["refunding_orders"] == [{"name": orders["refund pending"]["name"], "fen": 700}]


@pytest.mark.parametrize("date", ["2026-13-01", "yesterday"])
def test_a_bad_date_is_refused(
    books: Books, date: str, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture
) -> None:
    monkeypatch.setenv("VANTOREL_DATABASE_URL", books.db.url)
    assert main(["ledger", "--date", date]) == 2
    assert "YYYY-MM-DD" in capsys.readouterr().err


def test_today_is_the_shop_day(books: Books) -> None:
    books.order([{"price": 1.0}], paid_at=DURING_DAY)
    with books.env() as env:
        assert (
            compute_ledger(env).date
            == datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=8))).date()
        )
