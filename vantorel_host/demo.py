"""The customer journey, driven over HTTP as the WeChat front end would drive it.

``vantorel-host demo`` runs it against a shop started by ``make run``; the test suite runs
the same journey against a shop of its own. Each step prints one line: the route, the
reply's code and message, and the figure that matters. Any unexpected answer stops the
journey with a non-zero exit.
"""

from __future__ import annotations

import datetime
import json
import os
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import requests

LOGIN_CODE = "demo-code-1"
POSITION = ("31.3119", "120.6228")  # Suzhou, Guanqian Street
CITY = ("苏州", "320500")
STORE_KEYWORD = "大润发"
PHONE = "13912345678"
SIMULATOR_ENV = Path("var/simulators.env")


class JourneyFailed(RuntimeError):
    """A step got an answer the front end would not expect."""


class Journey:
    def __init__(
        self,
        shop_url: str,
        wechat_url: str,
        say: Callable[[str], None] = print,
        poll_seconds: float = 60.0,
    ) -> None:
        self.shop = shop_url.rstrip("/")
        self.wechat = wechat_url.rstrip("/")
        self.say = say
        self.poll_seconds = poll_seconds
        self.http = requests.Session()

    # -- plumbing ---------------------------------------------------------------------------
    def post(self, route: str, *, form: dict | None = None, body: Any = None) -> Any:
        reply = self.http.post(self.shop + route, data=form, json=body, timeout=30)
        if reply.status_code != 200:
            raise JourneyFailed(f"{route}: HTTP {reply.status_code} {reply.text[:200]}")
        try:
            return reply.json()
        except ValueError:
            raise JourneyFailed(f"{route}: the reply is not JSON: {reply.text[:200]}") from None

    def step(self, route: str, reply: dict, figure: str, expect_code: Any = 200) -> None:
        code, message = reply.get("code"), reply.get("message", "")
        self.say(f"{route:<36} {code!s:>7}  {message}  {figure}")
        if code != expect_code:
            raise JourneyFailed(f"{route}: expected code {expect_code}, got {reply}")

    def poll(self, what: str, attempt: Callable[[], bool]) -> None:
        deadline = time.monotonic() + self.poll_seconds
        while not attempt():
            if time.monotonic() > deadline:
                raise JourneyFailed(f"gave up waiting for {what}")
            time.sleep(1.0)

    # -- the journey ------------------------------------------------------------------------
    def run(self) -> None:
        token = self.login()
        self.keywords()
        coupon = self.wallet(token)
        self.find_store()
        product = self.menu()
        order_id = self.order(token, coupon, product)
        self.pay(token, order_id)
        self.pick_up(token, order_id)

    def login(self) -> str:
        reply = self.post("/api/post_user_login", form={"code": LOGIN_CODE})
        token = str((reply.get("data") or {}).get("token"))
        self.step("/api/post_user_login", reply, f"token {token[:8]}...")
        info = self.post("/api/post_user_info", form={"token": token})
        self.step("/api/post_user_info", info, f"name {info.get('name')}")
        return token

    def keywords(self) -> None:
        reply = self.post("/api/post_keyword_config", form={"type": "hot"})
        self.step("/api/post_keyword_config", reply, f"{len(reply.get('data', []))} keywords")

    def wallet(self, token: str) -> dict:
        exchanged = None
        for number in range(1, 21):
            code = f"DEMO{number:04d}"
            reply = self.post("/api/post_exchange_coupon", form={"token": token, "code": code})
            if reply.get("code") == 200:
                exchanged = code
                break
        if exchanged is None:
            raise JourneyFailed("every demo coupon code is used: reset the demo database")
        self.step("/api/post_exchange_coupon", reply, f"code {exchanged}")
        reply = self.post("/api/post_search_user_coupon", form={"token": token})
        coupons = reply.get("data") or []
        self.step("/api/post_search_user_coupon", reply, f"{len(coupons)} coupons in the wallet")
        if not coupons:
            raise JourneyFailed("the exchanged coupon is not in the wallet")
        return coupons[0]

    def find_store(self) -> None:
        lat, lng = POSITION
        reply = self.post("/api/post_city_name", form={"lat": lat, "lng": lng})
        self.step("/api/post_city_name", reply, f"city {reply.get('data', {}).get('city')}")
        reply = self.post("/api/post_tuk_getcity")
        groups = (reply.get("data") or {}).get("data", [])
        self.step("/api/post_tuk_getcity", reply, f"{len(groups)} letter groups")
        form = {
            "cityname": CITY[0],
            "gbcitycode": CITY[1],
            "keyword": STORE_KEYWORD,
            "user_lat": lat,
            "user_lng": lng,
        }
        reply = self.post("/api/post_tuk_store", form=form)
        stores = reply.get("data") or []
        first = f"{stores[0]['storename']} {stores[0]['distance']} km" if stores else "none"
        self.step("/api/post_tuk_store", reply, f"{len(stores)} stores, first {first}")
        if not stores:
            raise JourneyFailed("no store matches the keyword")
        self.store = stores[0]
        reply = self.post("/api/post_tuk_store_lbs", form={"user_lat": lat, "user_lng": lng})
        self.step("/api/post_tuk_store_lbs", reply, f"{len(reply.get('data') or [])} stores near")

    def menu(self) -> dict:
        form = {"date": datetime.date.today().isoformat(), "storecode": self.store["storecode"]}
        reply = self.post("/api/post_menu_list", form=form)
        categories = reply.get("data") or []
        singles = [
            entry
            for category in categories
            for entry in category["children"]
            if not entry.get("is_multiple")
        ]
        self.step(
            "/api/post_menu_list",
            reply,
            f"{len(categories)} categories, {sum(len(c['children']) for c in categories)} entries",
        )
        if not singles:
            raise JourneyFailed("the menu offers no dish")
        return singles[0]

    def order(self, token: str, coupon: dict, product: dict) -> int:
        store = self.store
        body = {
            "token": token,
            "phone": PHONE,
            "type": "1",
            "store_name": store["storename"],
            "store_code": store["storecode"],
            "store_address": store["address"],
            "store_phone": store["phone"],
            "city_name": CITY[0],
            "city_code": CITY[1],
            "remark": "",
            "data": [
                {
                    "coupon_id": [coupon["coupon_id"]],
                    "product_id": coupon["product_id"],
                    "num": 1,
                    "unit_price": 0,
                },
                {
                    "coupon_id": [],
                    "product_id": product["product_id"],
                    "num": 1,
                    "unit_price": product["unit_price"],
                },
            ],
        }
        reply = self.post("/api/create_sale_order", body=body)
        self.step("/api/create_sale_order", reply, f"order {reply.get('order_name')}")
        return reply["order_id"]

    def pay(self, token: str, order_id: int) -> None:
        body = {"token": token, "order_id": order_id, "description": "vantorel demo"}
        reply = self.post("/api/wechat_jsapi_payment", body=body)
        prepay = (reply.get("data") or {}).get("prepay_id")
        self.step("/api/wechat_jsapi_payment", reply, f"prepay_id {prepay}")

        def paid() -> bool:
            form = {"order_id": str(order_id), "token": token}
            check = self.post("/api/post_order_is_paid", form=form)
            return check.get("code") == 200

        self.say(f"{'(the user pays in WeChat)':<36} {'':>7}  waiting for WeChat Pay's notice")
        self.poll("the payment notification", paid)
        self.step("/api/post_order_is_paid", {"code": 200, "message": "success"}, "is_paid true")
        reply = self.post("/api/post_change_sale_order_state", form={"order_id": str(order_id)})
        self.step("/api/post_change_sale_order_state", reply, f"state {reply.get('state')}")

    def pick_up(self, token: str, order_id: int) -> None:
        result: dict = {}

        def settled() -> bool:
            nonlocal result
            form = {"order_id": str(order_id), "token": token}
            result = self.post("/api/post_pay_result", form=form)["data"]
            states = [line["detail_state"] for line in result.get("data", [])]
            return bool(states) and "wait" not in states

        self.poll("the pick codes", settled)
        codes = [line["pick_code"] for line in result["data"] if line["pick_code"]]
        self.step("/api/post_pay_result", result, f"state {result['state']}, pick codes {codes}")
        if result["state"] != "done":
            raise JourneyFailed(f"the order ended {result['state']}: {result['data']}")
        sent = requests.get(self.wechat + "/_simulator/template_messages", timeout=10).json()
        notices = [m["data"]["keyword3"]["value"] for m in sent.get("messages", [])]
        figure = f"pick codes {notices[-1]}" if notices else "none received"
        self.say(f"{'WeChat pick-up notice':<36} {'':>7}  {figure}")
        if not notices:
            raise JourneyFailed("WeChat received no pick-up notice")


def simulator_url(name: str = "VANTOREL_WECHAT_API_URL") -> str:
    """A simulator's address, as ``make run`` wrote it, else from the environment."""
    if SIMULATOR_ENV.exists():
        for line in SIMULATOR_ENV.read_text().splitlines():
            key, _, value = line.partition("=")
            if key == name:
                return value
    return os.environ.get(name, "http://127.0.0.1:8072")


def run_journey(shop_url: str, wechat_url: str | None = None) -> bool:
    journey = Journey(shop_url, wechat_url or simulator_url())
    try:
        journey.run()
    except (JourneyFailed, requests.RequestException, KeyError, json.JSONDecodeError) as error:
        print(f"journey stopped: {error}")
        return False
    print("journey complete")
    return True
