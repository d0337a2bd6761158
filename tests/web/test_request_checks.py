"""Requests are checked against the API document before a route runs: every route admits
the inputs it answers, and refuses the others with ``{"code": 400, "message": "<field>:
<problem>"}`` at HTTP 200, without running."""

from __future__ import annotations

import base64
import json
from typing import Any

import pytest

from vantorel_host.openapi import ROUTES

# The checks read no stored data: one database backend is enough.
# The test routes are served here, so that every route is checked both ways.
pytestmark = [pytest.mark.parametrize("backend", ["sqlite"]), pytest.mark.test_routes]

NOT_LOGGED_IN = {"code": 400, "message": "用户未登录"}
ORDER = {
    "token": "no-such-token",
    "phone": "13900001111",
    "type": "1",
    "store_name": "店",
    "store_code": "QG1298",
    "store_address": "路",
    "store_phone": "0512",
    "city_name": "苏州",
    "city_code": "320500",
    "remark": "",
    "data": [{"coupon_id": [], "product_id": 1, "num": 1, "unit_price": 12.5}],
}
# A notification whose tag cannot verify: acknowledged, nothing decrypted.
RESOURCE = {"nonce": "a1b2c3d4e5f6", "associated_data": "transaction", "ciphertext": "A" * 24}
NOTIFICATION = {"resource": RESOURCE}


def form(fields: dict[str, str]) -> dict[str, Any]:
    return {"data": fields}


def body(value: Any) -> dict[str, Any]:
    return {"json_body": value}


def raw(data: bytes, content_type: str | None = None) -> dict[str, Any]:
    headers = {"Content-Type": content_type} if content_type else {}
    return {"data": data, "headers": headers}


def refusal(message: str) -> dict[str, Any]:
    return {"code": 400, "message": message}


def is_refusal(reply: dict[str, Any]) -> bool:
    """A refusal of the checker: the route did not run."""
    message = reply.get("message")
    return reply.get("code") == 400 and isinstance(message, str) and ": " in message


# Inputs each route answers (reply given when it is fixed; None: any reply of the route).
ADMITTED = [
    (
        "/api/post_keyword_config",
        form({"type": ""}),
        {"code": 200, "data": [], "message": "success"},
    ),
    (
        "/api/post_user_token",
        form({"token": ""}),
        {"code": 200, "data": {"state": False}, "message": "success"},
    ),
    ("/api/post_user_token", {"params": {"token": "t"}}, None),  # query string
    ("/api/post_user_info", form({}), NOT_LOGGED_IN),
    ("/api/post_user_info", body({"token": "t"}), NOT_LOGGED_IN),
    ("/api/post_wx_config", raw(b"ignored", "text/plain"), None),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": 0}),
        {"code": 200, "message": "未创建订单"},
    ),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": ""}),
        {"code": 200, "message": "未创建订单"},
    ),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": None}),
        {"code": 200, "message": "未创建订单"},
    ),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": False}),
        {"code": 200, "message": "未创建订单"},
    ),
    ("/api/post_change_sale_order_state", form({"order_id": "999999"}), {}),
    ("/api/wechat_pay_notify", body(NOTIFICATION), {"code": "SUCCESS", "message": "成功"}),
    ("/api/wechat_refund_notify", body(NOTIFICATION), {}),
    (
        "/api/post_front_error_log",
        body({"title": 5, "log": None}),
        {"code": 200, "message": "创建日志成功"},
    ),
    ("/api/post_front_error_log", raw(b'{"title": "t", "log": [1]}', "text/plain"), None),
    ("/api/post_exchange_coupon", form({"token": "t", "code": "c"}), NOT_LOGGED_IN),
    ("/api/post_search_user_coupon", form({}), {"code": 200, "message": "用户未登录"}),
    ("/api/create_sale_order", body(ORDER), NOT_LOGGED_IN),
    (
        "/api/create_sale_order",
        body({**ORDER, "type": 1, "extra": {"any": "thing"}}),
        NOT_LOGGED_IN,
    ),
    ("/api/post_sale_order_list", form({"token": "t"}), NOT_LOGGED_IN),
    (
        "/api/post_coupon_sale_order",
        body({k: v for k, v in ORDER.items() if k != "phone"}),
        NOT_LOGGED_IN,
    ),
    ("/api/post_sale_order_list_line", form({"order_id": "-1", "token": "t"}), NOT_LOGGED_IN),
    ("/api/post_order_is_paid", form({"order_id": "999999", "token": "t"}), NOT_LOGGED_IN),
    ("/api/post_pay_result", form({"order_id": "999999", "token": "t"}), None),
    ("/api/post_city_name", form({"lat": "31.3", "lng": "120.6"}), None),
    ("/api/post_tuk_getcity", form({}), None),
    ("/api/post_tuk_store", form({"cityname": "苏州", "gbcitycode": "x", "keyword": ""}), None),
    ("/api/post_tuk_store_lbs", form({"user_lat": "31.3", "user_lng": "120.6"}), None),
    ("/api/post_menu_list", form({"date": "2026-03-01", "storecode": "QG1298"}), None),
    ("/api/post_local_menu_list", form({"date": "2026-03-01", "storecode": "QG1298"}), None),
    ("/api/tuk_auto_order", form({}), None),
    ("/api/post_pick_message", form({"openid": "o-1"}), None),
    ("/api/wechat_jsapi_refund", form({}), {"code": 400, "message": "退款订单不存在"}),
    ("/api/tuk_test", form({}), None),
]

REFUSED = [
    ("/api/post_keyword_config", form({}), "type: is required"),
    ("/api/post_user_token", form({"token": "a\x00b"}), "token: must not contain a NUL character"),
    ("/api/post_user_login", form({}), "code: is required"),
    ("/api/post_user_info", body({"token": 5}), "token: must be of type string"),
    ("/api/wechat_jsapi_payment", body({"order_id": 0}), "token: is required"),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": {"id": 1}}),
        "order_id: is not one of the accepted values",
    ),
    (
        "/api/wechat_jsapi_payment",
        body({"token": "t", "order_id": 1.5}),
        "order_id: is not one of the accepted values",
    ),
    (
        "/api/post_change_sale_order_state",
        form({"order_id": ""}),
        "order_id: must be a record id in decimal digits",
    ),
    (
        "/api/wechat_pay_notify",
        body({"resource": {**RESOURCE, "nonce": "short"}}),
        "resource.nonce: must be 8 to 128 printable ASCII characters",
    ),
    (
        "/api/wechat_pay_notify",
        body({"resource": {**RESOURCE, "ciphertext": "密文"}}),
        "resource.ciphertext: must be Base64",
    ),
    ("/api/wechat_refund_notify", body({"resource": "x"}), "resource: must be of type object"),
    (
        "/api/wechat_refund_notify",
        body({"resource": {"nonce": "a1b2c3d4e5f6", "ciphertext": ""}}),
        "resource.associated_data: is required",
    ),
    ("/api/post_front_error_log", raw(b"\xff\xfe{}", "application/json"), "body: is not UTF-8"),
    (
        "/api/post_front_error_log",
        raw(b'{"title": NaN, "log": 1}'),
        "title: NaN is not a finite number",
    ),
    (
        "/api/post_front_error_log",
        raw(b"title=t&log=x", "application/x-www-form-urlencoded"),
        "body: must be sent as application/json, not as a form",
    ),
    ("/api/post_exchange_coupon", form({"token": "t"}), "code: is required"),
    (
        "/api/post_search_user_coupon",
        form({"token": "\x00"}),
        "token: must not contain a NUL character",
    ),
    ("/api/create_sale_order", raw(b"[]", "application/json"), "body: must be of type object"),
    (
        "/api/create_sale_order",
        body({**ORDER, "data": [{"coupon_id": [], "product_id": 1, "num": 1.5, "unit_price": 1}]}),
        "data[0].num: must be of type integer",
    ),
    (
        "/api/create_sale_order",
        body(
            {**ORDER, "data": [{"coupon_id": [], "product_id": 1, "num": 10**9, "unit_price": 1}]}
        ),
        "data[0].num: is out of range (maximum 100)",
    ),
    (
        "/api/create_sale_order",
        body(
            {**ORDER, "data": [{"coupon_id": [2**40], "product_id": 1, "num": 1, "unit_price": 1}]}
        ),
        "data[0].coupon_id[0]: is out of range (maximum 2147483647)",
    ),
    (
        "/api/create_sale_order",
        body({**ORDER, "remark": "\x00"}),
        "remark: must not contain a NUL character",
    ),
    ("/api/post_sale_order_list", form({}), "token: is required"),
    (
        "/api/post_coupon_sale_order",
        body({k: v for k, v in ORDER.items() if k != "data"}),
        "data: is required",
    ),
    (
        "/api/post_sale_order_list_line",
        form({"order_id": "12abc", "token": "t"}),
        "order_id: must be a record id in decimal digits",
    ),
    (
        "/api/post_order_is_paid",
        form({"order_id": "", "token": "t"}),
        "order_id: must be a record id in decimal digits",
    ),
    (
        "/api/post_pay_result",
        form({"order_id": "1e3", "token": "t"}),
        "order_id: must be a record id in decimal digits",
    ),
    ("/api/post_city_name", form({"lat": "31"}), "lng: is required"),
    ("/api/post_tuk_store", form({"cityname": "苏州", "keyword": ""}), "gbcitycode: is required"),
    ("/api/post_tuk_store_lbs", form({"user_lng": "120"}), "user_lat: is required"),
    (
        "/api/post_menu_list",
        form({"date": "\x00", "storecode": "S"}),
        "date: must not contain a NUL character",
    ),
    ("/api/post_local_menu_list", form({"date": "2026-03-01"}), "storecode: is required"),
    ("/api/post_pick_message", form({}), "openid: is required"),
    (
        "/api/wechat_jsapi_refund",
        form({"amount": "1\x00"}),
        "amount: must not contain a NUL character",
    ),
]


@pytest.mark.parametrize(("path", "request_kwargs", "expected"), ADMITTED)
def test_the_document_admits_what_a_route_answers(
    shop: Any, path: str, request_kwargs: dict, expected: Any
) -> None:
    reply = shop.post(path, **request_kwargs)
    assert reply.status_code == 200, reply.text
    answer = json.loads(reply.content)
    assert not is_refusal(answer), answer
    if expected is not None:
        assert answer == expected


@pytest.mark.parametrize(("path", "request_kwargs", "message"), REFUSED)
def test_a_request_unlike_the_document_is_refused_and_the_route_does_not_run(
    shop: Any, path: str, request_kwargs: dict, message: str
) -> None:
    reply = shop.post(path, **request_kwargs)
    assert reply.status_code == 200
    assert reply.headers["Content-Type"] == "application/json"
    assert reply.headers["Access-Control-Allow-Origin"] == "*"
    assert json.loads(reply.content) == refusal(message)
    assert shop.logs() == []  # every route that runs logs or calls out
    sims = shop.sims
    for app in (sims.wechat.app, sims.ordering.app, sims.geocoder.app, sims.relay.app):
        assert app.received == []


def test_every_route_is_covered_both_ways(backend: str) -> None:
    admitted = {path for path, _, _ in ADMITTED}
    refused = {path for path, _, _ in REFUSED}
    reads_input = {path for path, route in ROUTES.items() if route.reads_input}
    assert admitted == set(ROUTES) - {"/api/post_user_login"}  # needs WeChat: its own tests
    assert refused == reads_input


def test_nameless_multipart_parts_are_ignored(shop: Any) -> None:
    payload = (
        b"--XX\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
        b'--XX\r\nContent-Disposition: form-data; name="token"\r\n\r\nt\r\n--XX--\r\n'
    )
    reply = shop.post("/api/post_user_token", **raw(payload, "multipart/form-data; boundary=XX"))
    assert reply.status_code == 200
    assert reply.json() == {"code": 200, "data": {"state": False}, "message": "success"}


def test_a_corrupt_notification_resource_is_acknowledged_like_a_bad_tag(shop: Any) -> None:
    # Base64 of 15 bytes: shorter than a GCM tag, so nothing can verify.
    short = {**RESOURCE, "ciphertext": base64.b64encode(b"x" * 15).decode()}
    reply = shop.post("/api/wechat_pay_notify", json_body={"resource": short})
    assert reply.json() == {"code": "SUCCESS", "message": "成功"}
