"""OrderController's coupon wallet over HTTP: front-end error log, coupon exchange, coupon list."""

from __future__ import annotations

import datetime
import json
from typing import Any

import pytest

from vantorel_host.web.orm import IntegrityError

NOT_LOGGED_IN_400 = json.dumps({"code": 400, "message": "用户未登录"}).encode()
NOT_LOGGED_IN_200 = json.dumps({"code": 200, "message": "用户未登录"}).encode()


def create(shop: Any, model: str, **vals: Any) -> int:
    with shop.env() as env:
        return env[model].create(vals).id


def coupon_state(shop: Any, coupon_id: int) -> tuple[str, int | bool]:
    with shop.env() as env:
        coupon = env["tuk.coupon"].browse(coupon_id)
        return coupon.state, coupon.tuk_user_id.id


@pytest.fixture
def user_id(shop: Any) -> int:
    return create(shop, "tuk.user", name="A", openid="o-1", token="tok-a")


@pytest.mark.parametrize(
    ("log", "stored"),
    [
        ("TypeError: x is undefined", "TypeError: x is undefined"),
        (42, "42"),
        ({"page": "订单", "line": 7}, '{"page": "订单", "line": 7}'),
        (["a", 1], '["a", 1]'),
    ],
)
def test_front_error_log_keeps_the_title_and_the_decoded_log(
    shop: Any, log: Any, stored: str
) -> None:
    reply = shop.post("/api/post_front_error_log", json_body={"title": "页面异常", "log": log})
    assert reply.content == json.dumps({"code": 200, "message": "创建日志成功"}).encode()
    assert shop.logs("页面异常") == [{"title": "页面异常", "role": "前端异常", "log": stored}]


@pytest.mark.parametrize(
    ("body", "refusal"),
    [
        (b'{"title": "t"}', "log: is required"),
        (b"not json", "body: is not JSON (Expecting value)"),
        (b"", "body: is required"),
    ],
)
def test_front_error_log_without_title_and_log_is_refused(
    shop: Any, body: bytes, refusal: str
) -> None:
    reply = shop.call("/api/post_front_error_log", data=body)
    assert reply == {"code": 400, "message": refusal}
    assert shop.logs() == []


def test_exchange_gives_a_draft_coupon_to_the_user_once(shop: Any, user_id: int) -> None:
    # The exchange looks at no date: an expired coupon is still exchanged.
    coupon = create(
        shop, "tuk.coupon", code="C-1", state="draft", end_date=datetime.date(2020, 1, 1)
    )
    form = {"token": "tok-a", "code": "C-1"}
    reply = shop.post("/api/post_exchange_coupon", data=form)
    assert reply.content == json.dumps({"code": 200, "message": "兑换成功"}).encode()
    assert coupon_state(shop, coupon) == ("exchange", user_id)
    assert shop.logs("兑换优惠券") == [
        # the token is masked in the log
        {"title": "兑换优惠券", "role": "前端", "log": '{"token": "***", "code": "C-1"}'}
    ]

    again = shop.post("/api/post_exchange_coupon", data=form)
    assert again.content == json.dumps({"code": 400, "message": "兑换券不存在或已兑换"}).encode()
    assert coupon_state(shop, coupon) == ("exchange", user_id)


@pytest.mark.parametrize(("state", "code"), [("exchange", "C-1"), ("done", "C-1"), (None, "C-9")])
def test_exchange_refuses_a_code_without_a_draft_coupon(
    shop: Any, user_id: int, state: str | None, code: str
) -> None:
    other = create(shop, "tuk.user", name="B", openid="o-2", token="tok-b")
    coupon = create(shop, "tuk.coupon", code="C-1", state=state or "draft", tuk_user_id=other)
    reply = shop.post("/api/post_exchange_coupon", data={"token": "tok-a", "code": code})
    assert reply.content == json.dumps({"code": 400, "message": "兑换券不存在或已兑换"}).encode()
    assert coupon_state(shop, coupon) == (state or "draft", other)


def test_a_coupon_code_is_used_once(shop: Any, user_id: int) -> None:
    # one code, one coupon: an exchange can never put two coupons in the wallet
    first = create(shop, "tuk.coupon", code="C-1", state="draft")
    with pytest.raises(IntegrityError):
        create(shop, "tuk.coupon", code="C-1", state="draft")
    shop.call("/api/post_exchange_coupon", data={"token": "tok-a", "code": "C-1"})
    assert coupon_state(shop, first) == ("exchange", user_id)


@pytest.mark.parametrize("token", ["nobody", ""])
def test_exchange_with_an_unknown_token_writes_nothing(shop: Any, user_id: int, token: str) -> None:
    coupon = create(shop, "tuk.coupon", code="C-1", state="draft")
    reply = shop.post("/api/post_exchange_coupon", data={"token": token, "code": "C-1"})
    assert reply.content == NOT_LOGGED_IN_400
    assert coupon_state(shop, coupon) == ("draft", False)
    assert shop.logs() == []


@pytest.mark.parametrize(
    ("form", "missing"), [({"code": "C-1"}, "token"), ({"token": "tok-a"}, "code")]
)
def test_exchange_without_a_field_is_refused(
    shop: Any, user_id: int, form: dict[str, str], missing: str
) -> None:
    coupon = create(shop, "tuk.coupon", code="C-1", state="draft")
    reply = shop.call("/api/post_exchange_coupon", data=form)
    assert reply == {"code": 400, "message": f"{missing}: is required"}
    assert coupon_state(shop, coupon) == ("draft", False)


@pytest.mark.parametrize("form", [{}, {"token": "nobody"}, {"token": ""}])
def test_coupon_list_without_a_known_token_has_no_data(
    shop: Any, user_id: int, form: dict[str, str]
) -> None:
    # Coupons without an owner are never shown to an unknown token.
    create(shop, "tuk.coupon", code="C-1", state="exchange")
    assert shop.post("/api/post_search_user_coupon", data=form).content == NOT_LOGGED_IN_200


def test_coupon_list_of_a_user_without_coupons_is_empty(shop: Any, user_id: int) -> None:
    reply = shop.post("/api/post_search_user_coupon", data={"token": "tok-a"})
    expected = {"code": 200, "data": [], "message": "返回兑换券列表成功"}
    assert reply.content == json.dumps(expected).encode()


def test_coupon_list_entries(shop: Any, user_id: int) -> None:
    other = create(shop, "tuk.user", name="B", openid="o-2", token="tok-b")
    rice = create(shop, "tuk.product", name="米饭", image="http://img.test/rice.png")
    combo = create(shop, "tuk.product", name="套餐")
    later_combo = create(shop, "tuk.product", name="套餐二")
    create(shop, "tuk.product.line", parent_product_id=combo, product_id=rice)
    create(shop, "tuk.product.line", parent_product_id=later_combo, product_id=rice)
    soup = create(shop, "tuk.product", name="汤")  # no picture, in no combo
    listed = create(
        shop,
        "tuk.coupon",
        name="米饭券",
        code="C-1",
        state="exchange",
        tuk_user_id=user_id,
        product_id=rice,
        start_date=datetime.date(2026, 3, 1),
        end_date=datetime.date(2026, 12, 31),
    )
    undated = create(
        shop,
        "tuk.coupon",
        name="汤券",
        code="C-2",
        state="exchange",
        tuk_user_id=user_id,
        product_id=soup,
    )
    for state, owner in [("draft", user_id), ("done", user_id), ("exchange", other)]:
        create(
            shop, "tuk.coupon", code=f"X-{state}", state=state, tuk_user_id=owner, product_id=rice
        )

    reply = shop.post("/api/post_search_user_coupon", data={"token": "tok-a"})
    expected = {
        "code": 200,
        "data": [
            {
                "name": "米饭券",
                "code": "C-1",
                "coupon_id": listed,
                "product_id": rice,
                "parent_product_id": combo,
                "product_name": "米饭",
                "image_url": "http://img.test/rice.png",
                "linkid": rice,
                "start_date": "2026-03-01",
                "end_date": "2026-12-31",
            },
            {
                "name": "汤券",
                "code": "C-2",
                "coupon_id": undated,
                "product_id": soup,
                "parent_product_id": False,
                "product_name": "汤",
                "image_url": False,
                "linkid": soup,
                "start_date": False,
                "end_date": False,
            },
        ],
        "message": "返回兑换券列表成功",
    }
    assert reply.content == json.dumps(expected).encode()
