"""OrderController's sale orders over HTTP: creation (paid units and coupons), coupon-only
orders, the order list with the expiry of unpaid drafts, the order detail, the payment check."""

from __future__ import annotations

import datetime
import json
from typing import Any

import pytest

NOT_LOGGED_IN = json.dumps({"code": 400, "message": "用户未登录"}).encode()
USED_COUPON = "存在已使用的兑换券"
UNKNOWN_COUPON_ID = 999_999
NOW = datetime.datetime(2026, 5, 20, 4, 0, 0)  # naive UTC, 12:00 in Shanghai
STORE = {
    "store_name": "人民广场店",
    "store_code": "S001",
    "store_address": "南京东路 1 号",
    "store_phone": "021-63210000",
    "city_name": "上海",
    "city_code": "310100",
}


def create(shop: Any, model: str, **vals: Any) -> int:
    with shop.env() as env:
        return env[model].create(vals).id


def order_body(items: list[dict[str, Any]], **changes: Any) -> dict[str, Any]:
    body = {"token": "tok-a", "phone": "13912345678", "type": 1, **STORE, "remark": "少辣"}
    body["data"] = items
    body.update(changes)
    return body


def item(product: int, num: int, coupons: list[int] = (), price: float = 0.0) -> dict[str, Any]:
    return {"coupon_id": list(coupons), "product_id": product, "num": num, "unit_price": price}


def order_lines(shop: Any, order_id: int) -> list[tuple[int, float, list[int], Any]]:
    """(product, unit price, coupons, detail state) of each line, in line order."""
    with shop.env() as env:
        lines = env["sale.order.line"].search([("sale_order_id", "=", order_id)])
        return [
            (ln.product_id.id, ln.unit_price, ln.coupon_ids.ids, ln.detail_state) for ln in lines
        ]


def coupon_states(shop: Any, coupon_ids: list[int]) -> list[str]:
    with shop.env() as env:
        return [env["tuk.coupon"].browse(c).state for c in coupon_ids]


def order_count(shop: Any) -> int:
    with shop.env() as env:
        return len(env["sale.order"].search([]))


@pytest.fixture
def menu(shop: Any) -> dict[str, Any]:
    """Two users, two dishes and four coupons of user A in the wallet."""
    user = create(shop, "tuk.user", name="A", openid="o-a", token="tok-a", phone="13800000000")
    other = create(shop, "tuk.user", name="B", openid="o-b", token="tok-b")
    rice = create(
        shop,
        "tuk.product",
        name="米饭",
        link_id="1001",
        image="http://img.test/1.png",
        unit_price=12.5,
    )
    noodles = create(shop, "tuk.product", name="面条", link_id="1002", unit_price=8.0)
    # Coupons 0 to 2 pay for rice, coupon 3 for noodles.
    coupons = [
        create(
            shop,
            "tuk.coupon",
            code=f"C-{n}",
            state="exchange",
            tuk_user_id=user,
            product_id=rice if n < 3 else noodles,
        )
        for n in range(4)
    ]
    return {"user": user, "other": other, "rice": rice, "noodles": noodles, "coupons": coupons}


# -- creation ------------------------------------------------------------------------------


CREATION_CASES = {
    # name: (items as (dish, num, coupon indexes, price); lines as (dish, price, coupon index))
    "two coupons and one paid unit": (
        [("rice", 3, [0, 1], 12.5)],
        [("rice", 0.0, 0), ("rice", 0.0, 1), ("rice", 12.5, None)],
    ),
    "surplus coupons are all used": (
        [("rice", 1, [0, 1], 12.5)],
        [("rice", 0.0, 0), ("rice", 0.0, 1)],
    ),
    "an item without coupon and unit": (
        [("noodles", 1, [], 8.0), ("rice", 0, [], 12.5)],
        [("noodles", 8.0, None)],
    ),
    "paid units only": ([("noodles", 2, [], 8.0)], [("noodles", 8.0, None)] * 2),
    "several items in the order sent": (
        [("noodles", 1, [], 8.0), ("rice", 2, [2], 12.5)],
        [("noodles", 8.0, None), ("rice", 0.0, 2), ("rice", 12.5, None)],
    ),
    # Within half a fen the price sent is taken as the current one; the server's is charged.
    "a price off by less than half a fen": (
        [("rice", 1, [], 12.504), ("noodles", 1, [3], 0.01)],
        [("rice", 12.5, None), ("noodles", 0.0, 3)],
    ),
}


@pytest.mark.parametrize(("items", "lines"), CREATION_CASES.values(), ids=CREATION_CASES.keys())
def test_creation_makes_one_line_per_unit(shop: Any, menu: dict, items: list, lines: list) -> None:
    body = order_body(
        [
            item(menu[dish], num, [menu["coupons"][i] for i in idx], price)
            for dish, num, idx, price in items
        ]
    )
    reply = shop.post("/api/create_sale_order", json_body=body)

    with shop.env() as env:
        order = env["sale.order"].search([])
        assert (order.state, order.amount, order.number) == (
            "draft",
            sum(price for _, price, _ in lines),
            len(lines),
        )
        expected = {
            "order_id": order.id,
            "order_name": order.name,
            "code": 200,
            "message": "success",
        }
    assert reply.content == json.dumps(expected).encode()
    assert order_lines(shop, order.id) == [
        (menu[dish], price, [] if c is None else [menu["coupons"][c]], False)
        for dish, price, c in lines
    ]
    used = {c for _, _, c in lines if c is not None}
    assert coupon_states(shop, menu["coupons"]) == [
        "done" if n in used else "exchange" for n in range(4)
    ]


def test_creation_keeps_the_order_details_and_the_user_phone(shop: Any, menu: dict) -> None:
    body = order_body([item(menu["rice"], 1, price=12.5)], phone="13700001111", type=2)
    shop.call("/api/create_sale_order", json_body=body)
    with shop.env() as env:
        order = env["sale.order"].search([])
        assert order.tuk_user_id.id == menu["user"]
        assert order.phone == "13700001111"
        assert order.type == "2"
        assert {key: getattr(order, key) for key in STORE} == STORE
        assert order.remark == "少辣"
        assert order.name
        assert env["tuk.user"].browse(menu["user"]).phone == "13700001111"
    assert shop.logs("创建订单") == [
        {
            "title": "创建订单",
            "role": "前端",
            "log": json.dumps({**body, "token": "***"}, ensure_ascii=False),
        }
    ]


OFFENDING_COUPONS = {
    # coupon of the second item (for noodles): (state, owner, its dish)
    "used": ("done", "user", "noodles"),
    "of another user": ("exchange", "other", "noodles"),
    "without owner": ("exchange", None, "noodles"),
    "not yet exchanged": ("draft", None, "noodles"),
    "for another dish": ("exchange", "user", "rice"),
    "for no dish": ("exchange", "user", None),
    "unknown": (None, None, None),
}


@pytest.mark.parametrize("path", ["/api/create_sale_order", "/api/post_coupon_sale_order"])
@pytest.mark.parametrize(
    ("state", "owner", "dish"), OFFENDING_COUPONS.values(), ids=OFFENDING_COUPONS
)
def test_a_coupon_that_cannot_pay_refuses_the_order_and_consumes_nothing(
    shop: Any, menu: dict, path: str, state: str | None, owner: str | None, dish: str | None
) -> None:
    offending = UNKNOWN_COUPON_ID
    if state:
        offending = create(
            shop,
            "tuk.coupon",
            code="X",
            state=state,
            tuk_user_id=menu[owner] if owner else False,
            product_id=menu[dish] if dish else False,
        )
    first, second = menu["coupons"][:2]
    body = order_body(
        [
            item(menu["rice"], 3, [first, second], 12.5),
            item(menu["noodles"], 1, [offending], 8.0),
        ]
    )
    reply = shop.post(path, json_body=body)

    with shop.env() as env:
        order = env["sale.order"].search([])
        assert (order.state, order.remark, order.is_paid) == ("cancel", USED_COUPON, False)
        if state:
            offending_coupon = env["tuk.coupon"].browse(offending)
            assert (offending_coupon.state, offending_coupon.tuk_user_id.id) == (
                state,
                menu[owner] if owner else False,
            )
    expected = {"order_id": order.id, "code": 400, "message": USED_COUPON}
    assert reply.content == json.dumps(expected).encode()
    assert coupon_states(shop, [first, second]) == ["exchange", "exchange"]
    assert {state for *_, state in order_lines(shop, order.id)} <= {"cancel"}
    assert len(order_lines(shop, order.id)) >= 2
    # Nothing was submitted for automatic ordering.
    assert shop.sims.ordering.app.received == []
    assert shop.sims.relay.app.received == []


@pytest.mark.parametrize("path", ["/api/create_sale_order", "/api/post_coupon_sale_order"])
def test_a_coupon_sent_in_two_items_refuses_the_order_at_the_second(
    shop: Any, menu: dict, path: str
) -> None:
    coupon = menu["coupons"][0]
    body = order_body([item(menu["rice"], 1, [coupon]), item(menu["rice"], 1, [coupon])])
    reply = json.loads(shop.post(path, json_body=body).content)
    assert (reply["code"], reply["message"]) == (400, USED_COUPON)
    assert coupon_states(shop, [coupon]) == ["exchange"]
    assert [state for *_, state in order_lines(shop, reply["order_id"])] == ["cancel"]


@pytest.mark.parametrize("path", ["/api/create_sale_order", "/api/post_coupon_sale_order"])
@pytest.mark.parametrize("token", ["nobody", ""])
def test_creation_with_an_unknown_token_writes_nothing(
    shop: Any, menu: dict, path: str, token: str
) -> None:
    body = order_body([item(menu["rice"], 2, [menu["coupons"][0]], 12.5)], token=token)
    reply = shop.post(path, json_body=body)
    assert reply.content == NOT_LOGGED_IN
    assert order_count(shop) == 0
    assert coupon_states(shop, [menu["coupons"][0]]) == ["exchange"]
    with shop.env() as env:
        assert env["tuk.user"].browse(menu["user"]).phone == "13800000000"
    assert shop.logs() == []
    assert shop.sims.ordering.app.received == []
    assert shop.sims.relay.app.received == []


@pytest.mark.parametrize("path", ["/api/create_sale_order", "/api/post_coupon_sale_order"])
def test_creation_without_a_token_is_refused(shop: Any, menu: dict, path: str) -> None:
    body = order_body([item(menu["rice"], 1, price=12.5)])
    del body["token"]
    assert shop.call(path, json_body=body) == {"code": 400, "message": "token: is required"}
    assert order_count(shop) == 0
    assert shop.logs() == []


# -- prices and bounds -----------------------------------------------------------------------


def nothing_written(shop: Any, menu: dict) -> None:
    assert order_count(shop) == 0
    with shop.env() as env:
        assert env["sale.order.line"].search([]).ids == []
        assert env["tuk.user"].browse(menu["user"]).phone == "13800000000"
    assert coupon_states(shop, menu["coupons"]) == ["exchange"] * 4
    assert shop.sims.ordering.app.received == []


@pytest.mark.parametrize("sent", [0.01, 0.0, -12.5, 12.51, 12.49, 1e308])
def test_a_paid_unit_at_another_price_is_refused_with_the_current_prices(
    shop: Any, menu: dict, sent: float
) -> None:
    body = order_body(
        [
            item(menu["noodles"], 1, [], 8.0),
            item(menu["rice"], 2, [menu["coupons"][0]], sent),
            item(menu["noodles"], 1, [menu["coupons"][3]], 0.01),  # all by coupon: not checked
        ]
    )
    reply = shop.post("/api/create_sale_order", json_body=body)
    expected = {
        "code": 400,
        "message": "商品价格已变更",
        "data": [
            {"product_id": menu["noodles"], "unit_price": 8.0},
            {"product_id": menu["rice"], "unit_price": 12.5},
        ],
    }
    assert reply.content == json.dumps(expected).encode()
    nothing_written(shop, menu)


def test_the_order_amount_is_the_sum_of_the_stored_lines_in_fen(shop: Any, menu: dict) -> None:
    with shop.env() as env:
        env["tuk.product"].browse(menu["rice"]).unit_price = 0.1
        env["tuk.product"].browse(menu["noodles"]).unit_price = 0.2
    body = order_body([item(menu["rice"], 20, [], 0.1), item(menu["noodles"], 10, [], 0.2)])
    order_id = shop.call("/api/create_sale_order", json_body=body)["order_id"]
    with shop.env() as env:
        # 20 x 0.1 + 10 x 0.2 summed as floats is 3.9999999999999987.
        assert env["sale.order"].browse(order_id).amount == 4.0


NAN, INF = float("nan"), float("inf")
BAD_FIELDS = {
    # name: (change to the body or to its first item, the field the refusal names)
    "num too large": ({"num": 21}, "data[0].num"),
    "num of ten thousand": ({"num": 10000}, "data[0].num"),
    "negative num": ({"num": -1}, "data[0].num"),
    "fractional num": ({"num": 1.5}, "data[0].num"),
    "num as text": ({"num": "2"}, "data[0].num"),
    "num as boolean": ({"num": True}, "data[0].num"),
    "unknown product": ({"product_id": 999_999}, "data[0].product_id"),
    "product id as text": ({"product_id": "1"}, "data[0].product_id"),
    "product not on the menu": ({"product_id": "unlinked"}, "data[0].product_id"),
    "product without a price": ({"product_id": "free"}, "data[0].product_id"),
    "price NaN": ({"unit_price": NAN}, "data[0].unit_price"),
    "price Infinity": ({"unit_price": INF}, "data[0].unit_price"),
    "price as text": ({"unit_price": "12.5"}, "data[0].unit_price"),
    "coupon ids as text": ({"coupon_id": "5"}, "data[0].coupon_id"),
    "phone as a number": ({"phone": 13912345678}, "phone"),
    "items not a list": ({"data": {"num": 1}}, "data"),
    "no items": ({"data": []}, "data"),
    "no unit at all": ({"num": 0}, "data"),
    "too many items": ({"data": "51 items"}, "data"),
}


@pytest.mark.parametrize(("change", "field"), BAD_FIELDS.values(), ids=BAD_FIELDS)
def test_a_value_out_of_bounds_is_refused_naming_its_field(
    shop: Any, menu: dict, change: dict, field: str
) -> None:
    unlinked = create(shop, "tuk.product", name="下架", unit_price=5.0)
    free = create(shop, "tuk.product", name="赠品", link_id="1009", unit_price=0.0)
    body = order_body([item(menu["rice"], 1, [], 12.5)])
    for key, value in change.items():
        if value == "unlinked" or value == "free":
            value = unlinked if value == "unlinked" else free
        elif value == "51 items":
            value = [item(menu["rice"], 1, [], 12.5)] * 51
        (body if key in ("phone", "data") else body["data"][0])[key] = value
    # NaN and Infinity as Python's JSON writes them, which the route's decoder reads back.
    raw = json.dumps(body).encode()
    headers = {"Content-Type": "application/json"}
    reply = shop.post("/api/create_sale_order", data=raw, headers=headers)
    assert reply.status_code == 200
    refusal = json.loads(reply.content)
    assert refusal["code"] == 400
    assert field in refusal["message"]
    nothing_written(shop, menu)


@pytest.mark.parametrize(
    ("change", "field"),
    [
        ({"num": 21}, "data[0].num"),
        ({"product_id": 999_999}, "data[0].product_id"),
        ({"phone": ["13912345678"]}, "phone"),
        ({"coupon_id": []}, "data"),
    ],
)
def test_a_coupon_only_order_out_of_bounds_is_refused(
    shop: Any, menu: dict, change: dict, field: str
) -> None:
    body = order_body([{"coupon_id": [menu["coupons"][0]], "product_id": menu["rice"], "num": 1}])
    for key, value in change.items():
        (body if key == "phone" else body["data"][0])[key] = value
    refusal = shop.call("/api/post_coupon_sale_order", json_body=body)
    assert refusal["code"] == 400 and field in refusal["message"]
    nothing_written(shop, menu)


def test_twenty_units_of_a_dish_are_the_most_an_order_takes(shop: Any, menu: dict) -> None:
    body = order_body([item(menu["noodles"], 20, [], 8.0)])
    order_id = shop.call("/api/create_sale_order", json_body=body)["order_id"]
    with shop.env() as env:
        assert (
            env["sale.order"].browse(order_id).number,
            env["sale.order"].browse(order_id).amount,
        ) == (20, 160.0)


# -- coupon-only orders ---------------------------------------------------------------------


def test_coupon_only_order_is_submitted_and_paid(shop: Any, menu: dict) -> None:
    kept, used_a, used_b = menu["coupons"][3], menu["coupons"][1], menu["coupons"][2]
    body = order_body(
        [
            {"coupon_id": [kept], "product_id": menu["noodles"], "num": 0},
            {"coupon_id": [used_a, used_b], "product_id": menu["rice"], "num": 5},
        ]
    )
    reply = shop.post("/api/post_coupon_sale_order", json_body=body)

    with shop.env() as env:
        order = env["sale.order"].search([])
        assert (order.state, order.is_paid, order.phone) == ("paid", True, "13912345678")
        assert (order.amount, order.number) == (0.0, 2)
        lines = order.line_ids
        # Submitted for automatic ordering: every line carries the relay's job id.
        assert all(lines.mapped("uuid"))
        assert env["tuk.user"].browse(menu["user"]).phone == "13800000000"
    assert (
        reply.content
        == json.dumps({"order_id": order.id, "code": 200, "message": "success"}).encode()
    )
    assert [(p, price, c) for p, price, c, _ in order_lines(shop, order.id)] == [
        (menu["rice"], 0.0, [used_a]),
        (menu["rice"], 0.0, [used_b]),
    ]
    assert coupon_states(shop, [kept, used_a, used_b]) == ["exchange", "done", "done"]
    assert len(shop.sims.relay.app.requests_to("/Core.asmx/TUK_Auto_UpdateOrderDetail")) == 2
    assert [e["role"] for e in shop.logs("创建订单(仅兑换券)")] == ["前端"]


def test_coupon_only_order_without_phone_has_an_empty_phone(shop: Any, menu: dict) -> None:
    body = order_body([{"coupon_id": [menu["coupons"][0]], "product_id": menu["rice"], "num": 1}])
    del body["phone"]
    shop.call("/api/post_coupon_sale_order", json_body=body)
    with shop.env() as env:
        assert env["sale.order"].search([]).phone == ""


# -- order list and draft expiry --------------------------------------------------------------


def make_order(
    shop: Any,
    user: int | bool,
    created: datetime.datetime,
    lines: list[dict[str, Any]] = (),
    **vals: Any,
) -> int:
    """An order with these lines, its creation time set as if it had been created then."""
    with shop.env() as env:
        order = env["sale.order"].create({"tuk_user_id": user, **vals})
        for line in lines:
            env["sale.order.line"].create({"sale_order_id": order.id, "quantity": 1, **line})
        env.cr.execute("UPDATE sale_order SET create_date = %s WHERE id = %s", [created, order.id])
        env.invalidate_all()
        return order.id


def order_state(shop: Any, order_id: int) -> str:
    with shop.env() as env:
        return env["sale.order"].browse(order_id).state


@pytest.mark.parametrize(
    ("age", "is_paid", "state"),
    [
        (datetime.timedelta(minutes=5), False, "draft"),
        (datetime.timedelta(minutes=5, seconds=1), False, "cancel"),
        (datetime.timedelta(hours=3), True, "draft"),
    ],
)
def test_unpaid_drafts_expire_after_five_minutes(
    shop: Any, menu: dict, clock: Any, age: datetime.timedelta, is_paid: bool, state: str
) -> None:
    clock.set(NOW)
    coupon = menu["coupons"][0]
    with shop.env() as env:
        env["tuk.coupon"].browse(coupon).state = "done"
    order = make_order(
        shop,
        menu["user"],
        NOW - age,
        [
            {"product_id": menu["rice"], "unit_price": 0, "coupon_ids": [(6, 0, [coupon])]},
            {"product_id": menu["rice"], "unit_price": 9.5},
        ],
        is_paid=is_paid,
    )
    reply = shop.call("/api/post_sale_order_list", data={"token": "tok-a"})
    assert [entry["state"] for entry in reply["data"]] == [state]
    assert order_state(shop, order) == state
    expired = state == "cancel"
    assert coupon_states(shop, [coupon]) == ["exchange" if expired else "done"]
    assert [s for *_, s in order_lines(shop, order)] == ["cancel" if expired else False] * 2


def test_an_order_without_lines_is_not_listed_but_still_expires(
    shop: Any, menu: dict, clock: Any
) -> None:
    clock.set(NOW)
    order = make_order(shop, menu["user"], NOW - datetime.timedelta(hours=1))
    reply = shop.post("/api/post_sale_order_list", data={"token": "tok-a"})
    expected = {"code": 200, "data": [], "message": "返回用户订单列表成功"}
    assert reply.content == json.dumps(expected).encode()
    assert order_state(shop, order) == "cancel"


def test_order_list_entries(shop: Any, menu: dict, clock: Any) -> None:
    clock.set(NOW)
    created = datetime.datetime(2026, 5, 20, 3, 30, 15)
    older = make_order(
        shop,
        menu["user"],
        created,
        [{"product_id": menu["noodles"], "unit_price": 8.0}],
        state="done",
        is_paid=True,
        type="2",
        **STORE,
    )
    newer = make_order(
        shop,
        menu["user"],
        created,
        [
            {"product_id": menu["noodles"], "unit_price": 8.0},
            {"product_id": menu["rice"], "unit_price": 12.5},
        ],
        state="paid",
        is_paid=True,
        phone="13912345678",
        prepay_id="wx201410272009395522657a690389285100",
        remark="少辣",
        type="1",
        **STORE,
    )
    make_order(shop, menu["other"], created, [{"product_id": menu["rice"]}])  # not listed
    with shop.env() as env:
        names = {o.id: o.name for o in env["sale.order"].search([])}

    def entry(order: int, phone: str, **vals: Any) -> dict[str, Any]:
        return {
            "name": names[order],
            "amount": vals["amount"],
            "number": vals["number"],
            "order_id": order,
            "create_date": "2026-05-20 11:30:15",
            "store_name": STORE["store_name"],
            "store_code": STORE["store_code"],
            "store_phone": STORE["store_phone"],
            "store_address": STORE["store_address"],
            "city_code": STORE["city_code"],
            "city_name": STORE["city_name"],
            "phone": phone,
            "prepay_id": vals.get("prepay_id", False),
            "remark": vals.get("remark", False),
            "state": vals["state"],
            "type": vals["type"],
            "quantity": vals["number"],
            "product_name": vals["product_name"],
            "image": vals["image"],
        }

    reply = shop.post("/api/post_sale_order_list", data={"token": "tok-a"})
    expected = {
        "code": 200,
        "data": [
            entry(
                newer,
                "5678",
                amount=20.5,
                number=2,
                state="paid",
                type="1",
                prepay_id="wx201410272009395522657a690389285100",
                remark="少辣",
                product_name="米饭",
                image="http://img.test/1.png",
            ),
            entry(
                older,
                "",
                amount=8.0,
                number=1,
                state="done",
                type="2",
                product_name="面条",
                image=False,
            ),
        ],
        "message": "返回用户订单列表成功",
    }
    assert reply.content == json.dumps(expected).encode()


@pytest.mark.parametrize("token", ["nobody", ""])
def test_order_list_refuses_an_unknown_token_and_expires_nothing(
    shop: Any, menu: dict, clock: Any, token: str
) -> None:
    clock.set(NOW)
    ownerless = make_order(
        shop, False, NOW - datetime.timedelta(hours=1), [{"product_id": menu["rice"]}]
    )
    reply = shop.post("/api/post_sale_order_list", data={"token": token})
    assert reply.content == NOT_LOGGED_IN
    assert order_state(shop, ownerless) == "draft"


# -- order detail and payment check -------------------------------------------------------------


@pytest.mark.parametrize(
    ("state", "code", "message"),
    [
        ("paid", 200, "订单已支付"),
        ("draft", 400, "订单未支付"),
        ("pick", 400, "订单未支付"),
        ("done", 400, "订单未支付"),
        ("fail", 400, "订单未支付"),
    ],
)
def test_order_detail_shows_the_whole_phone_and_every_line(
    shop: Any, menu: dict, state: str, code: int, message: str
) -> None:
    created = datetime.datetime(2026, 5, 19, 20, 0, 0)
    coupon = menu["coupons"][0]
    order = make_order(
        shop,
        menu["user"],
        created,
        [
            {
                "product_id": menu["rice"],
                "unit_price": 0,
                "coupon_ids": [(6, 0, [coupon])],
                "detail_state": "success",
                "pick_code": "A1001",
                "phone": "13900001234",
            },
            {"product_id": menu["noodles"], "unit_price": 8.0, "detail_state": "wait"},
        ],
        state=state,
        phone="13912345678",
        type="1",
        **STORE,
    )
    with shop.env() as env:
        name = env["sale.order"].browse(order).name
    reply = shop.post(
        "/api/post_sale_order_list_line", data={"order_id": str(order), "token": "tok-a"}
    )
    detail = {
        "name": name,
        "amount": 8.0,
        "number": 2,
        "order_id": order,
        "create_date": "2026-05-20 04:00:00",
        **{
            key: STORE[key]
            for key in (
                "store_name",
                "store_code",
                "store_phone",
                "store_address",
                "city_code",
                "city_name",
            )
        },
        "phone": "13912345678",
        "prepay_id": False,
        "remark": False,
        "state": state,
        "type": "1",
        "quantity": 2,
        "detail": [
            {
                "product_name": "米饭",
                "product_id": menu["rice"],
                "link_id": "1001",
                "image": "http://img.test/1.png",
                "pick_code": "A1001",
                "phone": "1234",
                "quantity": 1,
                "unit_price": 0.0,
                "total_price": 0.0,
                "coupon_id": [coupon],
                "show_remark": "",
            },
            {
                "product_name": "面条",
                "product_id": menu["noodles"],
                "link_id": "1002",
                "image": False,
                "pick_code": False,
                "phone": "",
                "quantity": 1,
                "unit_price": 8.0,
                "total_price": 8.0,
                "coupon_id": [],
                "show_remark": "",
            },
        ],
    }
    expected = {"code": code, "data": detail, "message": message}
    assert reply.content == json.dumps(expected).encode()


@pytest.mark.parametrize(
    ("order_id", "reply"),
    [
        ("abc", {"code": 400, "message": "order_id: must be a record id in decimal digits"}),
        (str(UNKNOWN_COUPON_ID), {"code": 400, "message": "订单不存在"}),
    ],
)
def test_order_detail_of_no_order_is_refused(
    shop: Any, menu: dict, order_id: str, reply: dict
) -> None:
    form = {"order_id": order_id, "token": "tok-a"}
    assert shop.call("/api/post_sale_order_list_line", data=form) == reply


@pytest.mark.parametrize(
    ("is_paid", "code", "message"), [(True, 200, "success"), (False, 400, "fail")]
)
def test_payment_check(shop: Any, menu: dict, is_paid: bool, code: int, message: str) -> None:
    order = make_order(shop, menu["user"], NOW, is_paid=is_paid)
    reply = shop.post("/api/post_order_is_paid", data={"order_id": str(order), "token": "tok-a"})
    assert reply.content == json.dumps({"code": code, "message": message}).encode()
    title = "查询订单支付状态(post_order_is_paid)"
    assert shop.logs(title) == [{"title": title, "role": "前端", "log": str(order)}]


def test_payment_check_of_no_order_fails_softly(shop: Any, menu: dict) -> None:
    reply = shop.post("/api/post_order_is_paid", data={"order_id": "12345", "token": "tok-a"})
    assert reply.content == json.dumps({"code": 400, "message": "fail"}).encode()
