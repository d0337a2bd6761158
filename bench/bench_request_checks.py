"""Cost of checking a request against the API document, per request.

The checker compiles each schema validator once per application; openapi-core alone would
build them again for every request. Both are timed on a form request and on an order's
JSON body, after a warm-up, as the median of several rounds.
"""

from __future__ import annotations

import json
import statistics
import time
from typing import Any
from urllib.parse import urlencode

from openapi_core import OpenAPI
from werkzeug.test import EnvironBuilder
from werkzeug.wrappers import Request

from vantorel_host.openapi import ROUTES, RequestChecker, document
from vantorel_host.openapi.checker import CheckedRequest, strict_json
from vantorel_host.web.app import request_params

ROUNDS, CALLS = 5, 200
ORDER = {
    "token": "t", "phone": "13900001111", "type": "1", "store_name": "店", "store_code": "S",
    "store_address": "路", "store_phone": "0", "city_name": "苏州", "city_code": "320500",
    "remark": "",
    "data": [{"coupon_id": [1, 2], "product_id": 3, "num": 2, "unit_price": 12.5}] * 5,
}  # fmt: skip
CASES: dict[str, tuple[str, dict[str, Any]]] = {
    "form (post_sale_order_list)": (
        "/api/post_sale_order_list",
        {"data": {"token": "t" * 43}, "content_type": "application/x-www-form-urlencoded"},
    ),
    "JSON order, 5 items (create_sale_order)": (
        "/api/create_sale_order",
        {"data": json.dumps(ORDER), "content_type": "application/json"},
    ),
}


def per_call_ms(check: Any) -> float:
    for _ in range(20):
        check()
    rounds = []
    for _ in range(ROUNDS):
        started = time.perf_counter()
        for _ in range(CALLS):
            check()
        rounds.append((time.perf_counter() - started) / CALLS * 1000)
    return statistics.median(rounds)


def time_case(
    checker: RequestChecker, uncached: OpenAPI, path: str, request_kwargs: dict
) -> tuple[float, float]:
    environ = EnvironBuilder(method="POST", path=path, **request_kwargs).get_environ()
    httprequest = Request(environ)
    params = request_params(httprequest)
    assert checker.refusal(path, httprequest, params) is None
    if request_kwargs["content_type"] == "application/json":
        plain = CheckedRequest(path, "application/json", httprequest.get_data())
    else:
        plain = CheckedRequest(path, request_kwargs["content_type"], urlencode(params).encode())
    cached_ms = per_call_ms(lambda: checker.refusal(path, httprequest, params))
    plain_ms = per_call_ms(lambda: uncached.validate_request(plain))
    return cached_ms, plain_ms


def main() -> None:
    doc = document(ROUTES)
    started = time.perf_counter()
    checker = RequestChecker(doc)
    print(f"checker built in {(time.perf_counter() - started) * 1000:.0f} ms (once per app)")
    uncached = OpenAPI.from_dict(doc, config=None)
    for label, (path, request_kwargs) in CASES.items():
        cached_ms, plain_ms = time_case(checker, uncached, path, request_kwargs)
        print(
            f"{label}: {cached_ms:.3f} ms with compiled validators, "
            f"{plain_ms:.3f} ms with openapi-core rebuilding them ({plain_ms / cached_ms:.1f}x)"
        )
    assert strict_json(b"{}") == {}


if __name__ == "__main__":
    main()
