"""The OpenAPI document at /api/openapi.json: it lists exactly the served routes, and every
route's real replies have the documented shape, keys in the documented order."""

from __future__ import annotations

import datetime
import importlib.metadata
import json
from typing import Any

import jsonschema
import pytest
import referencing
import referencing.jsonschema
import requests
from openapi_spec_validator import validate as validate_spec

from vantorel_host.access import RATE_LIMITED_ROUTES
from vantorel_host.demo import Journey
from vantorel_host.openapi import OPENAPI_PATH, ROUTES
from vantorel_host.web.app import json_reply
from vantorel_simulators import relay
from vantorel_simulators.wechat_pay_crypto import build_notification

# The document describes no stored data: one database backend is enough.
pytestmark = pytest.mark.parametrize("backend", ["sqlite"])

TUK_TEST_JOB = "3f9a1c7e5b2d48a6907e1d4c2b8f6a05"
DOCUMENT_URI = "urn:vantorel:openapi"


# -- replies against the document: JSON Schema, plus the key order it cannot express ----------


def resolve(doc: dict, pointer: str) -> Any:
    assert pointer.startswith("#/"), pointer
    node: Any = doc
    for part in pointer[2:].split("/"):
        key = part.replace("~1", "/").replace("~0", "~")
        node = node[int(key)] if isinstance(node, list) else node[key]
    return node


def validator(doc: dict, pointer: str) -> jsonschema.Draft202012Validator:
    """A validator of the schema at ``pointer``, resolving the document's references."""
    resource = referencing.Resource.from_contents(doc, referencing.jsonschema.DRAFT202012)
    registry = referencing.Registry().with_resource(DOCUMENT_URI, resource)
    return jsonschema.Draft202012Validator({"$ref": DOCUMENT_URI + pointer}, registry=registry)


def key_order_faults(value: Any, doc: dict, pointer: str, where: str = "$") -> list[str]:
    """Keys of our own (closed) objects out of the documented order, which JSON Schema cannot
    express. Alternatives are followed into the first one that ``value`` satisfies."""
    schema = resolve(doc, pointer)
    if "$ref" in schema:
        return key_order_faults(value, doc, schema["$ref"], where)
    for combinator in ("oneOf", "anyOf"):
        for index in range(len(schema.get(combinator, []))):
            alternative = f"{pointer}/{combinator}/{index}"
            if validator(doc, alternative).is_valid(value):
                return key_order_faults(value, doc, alternative, where)
    faults = []
    if isinstance(value, dict) and "properties" in schema:
        documented = schema["properties"]
        if schema.get("additionalProperties") is False:
            sent = [key for key in value if key in documented]
            expected = [key for key in documented if key in value]
            if sent != expected:
                faults.append(f"{where}: keys in the order {sent}, documented {expected}")
        for key in value:
            if key in documented:
                inner = f"{pointer}/properties/{key.replace('~', '~0').replace('/', '~1')}"
                faults += key_order_faults(value[key], doc, inner, f"{where}.{key}")
    if isinstance(value, list) and isinstance(schema.get("items"), dict):
        for index, item in enumerate(value):
            faults += key_order_faults(item, doc, f"{pointer}/items", f"{where}[{index}]")
    return faults


def reply_pointer(path: str, status: str = "200") -> str:
    escaped = path.replace("/", "~1")
    return f"#/paths/{escaped}/post/responses/{status}/content/application~1json/schema"


def reply_faults(doc: dict, pointer: str, reply: Any) -> list[str]:
    """Why ``reply`` is not what the schema at ``pointer`` documents (empty when it is)."""
    found = []
    for error in validator(doc, pointer).iter_errors(reply):
        # An alternative's own errors say more than "not valid under any of the schemas".
        for detail in [error, *(error.context or [])]:
            found.append(f"{detail.json_path}: {detail.message}")
    return found or key_order_faults(reply, doc, pointer)


# -- the served document ------------------------------------------------------------------------


def fetch_document(shop: Any, method: str = "GET") -> dict:
    reply = requests.request(method, shop.url + OPENAPI_PATH, timeout=30)
    assert reply.status_code == 200, reply.text
    assert reply.headers["Content-Type"].startswith("application/json")
    return json.loads(reply.content)


@pytest.mark.test_routes
def test_document_lists_exactly_the_served_routes(shop):
    doc = fetch_document(shop)
    assert doc == fetch_document(shop, "POST")
    assert doc["openapi"] == "3.1.0"
    assert doc["info"]["title"] == "vantorel shop API"
    assert doc["info"]["version"] == importlib.metadata.version("vantorel")
    served = shop.app.routes
    assert len(served) == 28
    assert sorted(doc["paths"]) == served
    # Nothing described that the host does not serve.
    assert sorted(ROUTES) == served

    tags = {tag["name"] for tag in doc["tags"]}
    for path, item in doc["paths"].items():
        assert list(item) == ["post"], path
        operation = item["post"]
        assert operation["operationId"] == path.rsplit("/", 1)[-1]
        assert set(operation["tags"]) <= tags, path
        assert operation["summary"], path
        reply = operation["responses"]["200"]["content"]["application/json"]["schema"]
        assert reply, path
        limited = {"429"} if path in RATE_LIMITED_ROUTES else set()
        assert set(operation["responses"]) == {"200", "500", "503"} | limited, path
    validate_spec(doc)


def test_document_is_refused_for_other_methods(shop):
    reply = requests.put(shop.url + OPENAPI_PATH, timeout=30)
    assert reply.status_code == 405
    assert set(reply.headers["Allow"].split(", ")) >= {"GET", "POST"}


def test_the_documented_error_body_is_the_one_served(shop):
    doc = fetch_document(shop)
    responses = doc["paths"]["/api/post_user_token"]["post"]["responses"]
    error_pointer = responses["500"]["$ref"] + "/content/application~1json"
    body = json.loads(json_reply(500, "internal server error").get_data())
    assert body == resolve(doc, error_pointer)["example"]
    assert reply_faults(doc, error_pointer + "/schema", body) == []


@pytest.mark.parametrize(
    "path, reply, fault",
    [
        ("/api/post_order_is_paid", {"code": 200, "message": "fail"}, "not valid under any"),
        ("/api/post_order_is_paid", {"message": "success", "code": 200}, "keys in the order"),
        ("/api/post_order_is_paid", {"code": 200, "message": "ok", "data": []}, "not valid"),
        ("/api/post_user_token", {"code": 200, "message": "success"}, "'data' is a required"),
        ("/api/post_user_token", {"code": 200, "data": {"state": 1}, "message": "success"},
         "is not of type 'boolean'"),
        ("/api/post_tuk_getcity", {"code": 200, "message": "获取城市成功", "data": []},
         "not valid under any"),
    ],
)  # fmt: skip
def test_replies_unlike_the_document_are_caught(shop, path, reply, fault):
    doc = fetch_document(shop)
    assert fault in " ".join(reply_faults(doc, reply_pointer(path), reply))


# -- every route's real replies -----------------------------------------------------------------


class RecordingJourney(Journey):
    """The customer journey, keeping every reply it gets."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.replies: list[tuple[str, Any]] = []

    def post(self, route: str, *, form: dict | None = None, body: Any = None) -> Any:
        reply = super().post(route, form=form, body=body)
        self.replies.append((route, reply))
        return reply


@pytest.mark.test_routes
def test_every_route_answers_as_documented(shop, clock):
    sims = shop.sims
    shop.ready_for_demo_journey()
    sims.relay.app.set_outcome(TUK_TEST_JOB, relay.ordered("A1024", "13900001111"))
    journey = RecordingJourney(shop.url, sims.wechat.url, say=lambda line: None, poll_seconds=30)
    journey.run()
    replies = journey.replies
    token = next(r for route, r in replies if route == "/api/post_user_login")["data"]["token"]
    order_id = next(r for route, r in replies if route == "/api/create_sale_order")["order_id"]
    with shop.env() as env:
        order = env["sale.order"].browse(order_id)
        order_name, transaction_id = order.name, order.transaction_id
        openid = order.tuk_user_id.openid

    def call(route: str, form: dict | None = None, body: Any = None) -> dict:
        reply = shop.call(route, data=form, json_body=body)
        replies.append((route, reply))
        return reply

    coupon = journey.wallet(token)
    store = journey.store
    item = {"coupon_id": [coupon["coupon_id"]], "product_id": coupon["product_id"], "num": 1}
    coupon_order = {
        "token": token,
        "type": "0",
        "store_name": store["storename"],
        "store_code": store["storecode"],
        "store_address": store["address"],
        "store_phone": store["phone"],
        "city_name": "苏州",
        "city_code": "320500",
        "remark": "",
        "data": [item],
    }
    call("/api/post_coupon_sale_order", body=coupon_order)
    call("/api/post_coupon_sale_order", body=coupon_order)  # the coupon is used by now
    call("/api/create_sale_order", body={"token": "unknown"})
    call("/api/post_user_token", {"token": token})
    call("/api/post_user_info", {})
    call("/api/post_user_info", body={"token": token})
    call("/api/post_exchange_coupon", {"token": token, "code": "NO-SUCH-CODE"})
    call("/api/post_search_user_coupon", {})
    call("/api/post_sale_order_list", {"token": token})
    call("/api/post_sale_order_list", {"token": "unknown"})
    call("/api/post_sale_order_list_line", {"order_id": str(order_id), "token": token})
    call("/api/post_order_is_paid", {"order_id": "999999", "token": token})
    call("/api/post_pay_result", {"order_id": "999999", "token": token})
    call("/api/post_sale_order_list_line", {"order_id": str(order_id)})  # no token
    call("/api/post_order_is_paid", {"order_id": "999999", "token": "unknown"})
    call("/api/post_pay_result", {"order_id": "999999"})
    call("/api/post_front_error_log", body={"title": "页面异常", "log": {"stack": "x"}})
    call("/api/post_wx_config")
    call("/api/wechat_jsapi_payment", body={"token": token, "order_id": 0})
    call("/api/post_change_sale_order_state", {"order_id": str(order_id)})
    call("/api/post_city_name", {"lat": "91", "lng": "x"})
    date, storecode = datetime.date.today().isoformat(), store["storecode"]
    call("/api/post_local_menu_list", {"date": date, "storecode": storecode})
    call("/api/post_pick_message", {"openid": openid})
    call("/api/tuk_test")
    # Only a unit that was paid and not delivered can be refunded: say one failed.
    with shop.env() as env:
        paid_lines = [ln for ln in env["sale.order"].browse(order_id).line_ids if ln.unit_price]
        paid_lines[0].detail_state = "fail"
    refund_form = {"token": token, "id": str(order_id), "out_trade_no": order_name,
                   "transaction_id": transaction_id, "amount": "0.01"}  # fmt: skip
    refund = call("/api/wechat_jsapi_refund", refund_form)
    call("/api/wechat_jsapi_refund", {**refund_form, "out_trade_no": "SO-OTHER"})
    key = shop.settings.wechat_pay_apiv3_key
    bad_tag = build_notification({"out_trade_no": order_name}, key, corrupt_tag=True)
    call("/api/wechat_pay_notify", body=bad_tag)
    call("/api/wechat_refund_notify", body=bad_tag)
    refunded = {"out_refund_no": refund["data"]["out_refund_no"], "refund_status": "SUCCESS"}
    call("/api/wechat_refund_notify", body=build_notification(refunded, key, refund=True))
    clock.set(datetime.datetime.now(datetime.UTC).replace(tzinfo=None))  # skips the 5 s wait
    call("/api/tuk_auto_order")

    doc = fetch_document(shop)
    faults = {}
    for route, reply in replies:
        problems = reply_faults(doc, reply_pointer(route), reply)
        if problems:
            faults.setdefault(route, []).extend(problems)
    assert faults == {}
    assert sorted({route for route, _ in replies}) == shop.app.routes
