"""The WeChat access token: fetched once, shared through the database, renewed when refused."""

from __future__ import annotations

import datetime
import secrets

import pytest

from vantorel_host.addon.helpers.wechat_token import forget_cached_tokens
from vantorel_simulators import relay as outcomes

TOKEN_PATH = "/cgi-bin/token"
TEMPLATE_PATH = "/cgi-bin/message/template/send"


@pytest.fixture
def buyer(shop, wechat_app):
    with shop.env() as env:
        user = env["tuk.user"].create({"name": "A", "openid": "o-a", "token": "tok-a"})
        product = env["tuk.product"].create({"name": "米饭", "link_id": "1001"})
    return user.id, product.id


def notify(shop, buyer, count: int = 1) -> list[str]:
    """``count`` units picked up in one order, each told in a pick-up notice; the codes."""
    user_id, product_id = buyer
    jobs = [f"job-{secrets.token_hex(4)}" for _ in range(count)]
    with shop.env() as env:
        order = env["sale.order"].create(
            {"tuk_user_id": user_id, "state": "paid", "is_paid": True, "type": "1"}
        )
        for job in jobs:
            shop.sims.relay.app.set_outcome(job, outcomes.ordered(f"P-{job}", "13911112222"))
            coupon = env["tuk.coupon"].create({"state": "done", "tuk_user_id": user_id})
            env["sale.order.line"].create(
                {
                    "sale_order_id": order.id,
                    "product_id": product_id,
                    "quantity": 1,
                    "unit_price": 0.0,
                    "detail_state": "wait",
                    "uuid": job,
                    "coupon_ids": [(6, 0, [coupon.id])],
                }
            )
        order_id = order.id
    sent_before = len(shop.sims.wechat.app.template_messages)
    shop.call("/api/post_pay_result", data={"order_id": str(order_id), "token": "tok-a"})
    return [
        m["data"]["keyword3"]["value"] for m in shop.sims.wechat.app.template_messages[sent_before:]
    ]


def test_notices_share_one_token_kept_in_the_database(shop, wechat_app, buyer):
    assert len(notify(shop, buyer, 6)) == 6
    assert len(wechat_app.requests_to(TOKEN_PATH)) == 1
    sent = wechat_app.requests_to(TEMPLATE_PATH)
    assert {s.query["access_token"] for s in sent} == {wechat_app.valid_access_token()}
    with shop.env() as env:
        [row] = env["wechat.access.token"].search([])
        assert row.token == wechat_app.valid_access_token()
        left = row.expires_at - datetime.datetime.now(datetime.UTC).replace(tzinfo=None)
        assert datetime.timedelta(minutes=110) < left <= datetime.timedelta(minutes=115)
    # another worker (nothing in its memory) takes the token from the database
    forget_cached_tokens()
    assert len(notify(shop, buyer)) == 1
    assert len(wechat_app.requests_to(TOKEN_PATH)) == 1


def test_a_token_wechat_expired_is_renewed_once(shop, wechat_app, buyer):
    notify(shop, buyer)
    first = wechat_app.valid_access_token()
    wechat_app.expire_access_tokens()
    assert len(notify(shop, buyer)) == 1
    assert len(wechat_app.requests_to(TOKEN_PATH)) == 2
    renewed = wechat_app.valid_access_token()
    assert [s.query["access_token"] for s in wechat_app.requests_to(TEMPLATE_PATH)] == [
        first,
        first,
        renewed,
    ]
    with shop.env() as env:
        assert env["wechat.access.token"].search([]).token == renewed


@pytest.mark.parametrize(
    ("errcode", "renewed"), [(40001, True), (40014, True), (42001, True), (40037, False)]
)
def test_only_an_invalid_or_expired_token_is_renewed(shop, wechat_app, buyer, errcode, renewed):
    notify(shop, buyer)
    wechat_app.set_error_reply(
        TEMPLATE_PATH, 200, {"errcode": errcode, "errmsg": "refused"}, times=1
    )
    assert len(notify(shop, buyer)) == (1 if renewed else 0)
    assert len(wechat_app.requests_to(TOKEN_PATH)) == (2 if renewed else 1)
