"""Virtual customers of the soak (``make soak``): each walks the whole journey again and again.

Log in, exchange a coupon, find a store, read the menu, order the coupon's dish and a paid
dish, start the payment, pay in WeChat (the WeChat Pay simulator plays the customer's phone),
confirm, then poll the pay result until every unit is settled. The payloads are the demo
journey's (``vantorel_host.demo.Journey``), sent through locust's client so that every route
is timed under its own name.

Some customers walk away, as real ones do: a few never pay, a few pay and close the page
before confirming; the shop's reconciler has to close what they leave open. Each finished
journey is written as a JSON line to ``SOAK_JOURNEY_LOG``: when, how it ended (complete,
walked_away, failed), why, and how long it took.

Settings (environment): ``SOAK_WECHAT_PAY_URL`` (the WeChat Pay simulator),
``SOAK_LOGIN_PREFIX`` (login code ``<prefix><n>`` of virtual customer n, registered with the
WeChat simulator), ``SOAK_COUPON_PREFIX`` and ``SOAK_COUPONS`` (coupon codes ``<prefix><n>``
to exchange), ``SOAK_POLL_SECONDS`` (how long a customer waits for the pick codes),
``SOAK_JOURNEY_LOG`` (the file of finished journeys).
"""

from __future__ import annotations

import itertools
import json
import os
import random
import time
from typing import Any

from locust import HttpUser, between, task

from vantorel_host.demo import Journey, JourneyFailed

PAY_URL = os.environ.get("SOAK_WECHAT_PAY_URL", "http://127.0.0.1:8073")
LOGIN_PREFIX = os.environ.get("SOAK_LOGIN_PREFIX", "soak-code-")
COUPON_PREFIX = os.environ.get("SOAK_COUPON_PREFIX", "SOAK")
COUPONS = int(os.environ.get("SOAK_COUPONS", "5000"))
POLL_SECONDS = float(os.environ.get("SOAK_POLL_SECONDS", "20"))
JOURNEY_LOG = os.environ.get("SOAK_JOURNEY_LOG", "journeys.jsonl")
NEVER_PAY = 0.03  # share of customers who leave before paying
LEAVE_AFTER_PAYING = 0.07  # share who pay, then close the page before confirming

_customers = itertools.count(1)
_coupons = itertools.count(1)


class Abandoned(Exception):
    """The customer walked away on purpose; what is left open is the reconciler's."""


class LocustJourney(Journey):
    """The demo journey's steps, each request sent and timed through locust's client."""

    def __init__(self, user: HttpUser) -> None:
        if not user.host:
            raise ValueError("locust needs the shop's address: --host http://...")
        super().__init__(user.host, "", say=lambda line: None, poll_seconds=POLL_SECONDS)
        self.client = user.client
        self.last_order_name = ""

    def post(self, route: str, *, form: dict | None = None, body: Any = None) -> Any:
        with self.client.post(
            route, data=form, json=body, name=route, timeout=30, catch_response=True
        ) as reply:
            if reply.status_code != 200:
                reply.failure(f"HTTP {reply.status_code}")
                raise JourneyFailed(f"{route}: HTTP {reply.status_code}")
            try:
                decoded = reply.json()
            except ValueError:
                reply.failure("not JSON")
                raise JourneyFailed(f"{route}: the reply is not JSON") from None
            reply.success()
            if route == "/api/create_sale_order" and isinstance(decoded, dict):
                self.last_order_name = decoded.get("order_name") or ""
            return decoded

    def step(self, route: str, reply: dict, figure: str, expect_code: Any = 200) -> None:
        code = reply.get("code")
        if code != expect_code:
            raise JourneyFailed(f"{route}: code {code} {reply.get('message', '')}".strip())


class Customer(HttpUser):
    wait_time = between(0.5, 2.0)

    def on_start(self) -> None:
        self.number = next(_customers)
        self.journey = LocustJourney(self)

    @task
    def walk(self) -> None:
        started = time.monotonic()
        outcome, reason = "complete", ""
        try:
            self.walk_once()
        except Abandoned as walked_away:
            outcome, reason = "walked_away", str(walked_away)
        except (JourneyFailed, KeyError, TypeError, ValueError) as failure:
            outcome, reason = "failed", f"{type(failure).__name__}: {failure}"[:160]
        record = {
            "t": time.time(),
            "outcome": outcome,
            "reason": reason,
            "seconds": round(time.monotonic() - started, 3),
        }
        with open(JOURNEY_LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps(record, ensure_ascii=False) + "\n")

    def walk_once(self) -> None:
        journey = self.journey
        reply = journey.post("/api/post_user_login", form={"code": f"{LOGIN_PREFIX}{self.number}"})
        journey.step("/api/post_user_login", reply, "")
        token = reply["data"]["token"]
        coupon = self.exchange_coupon(token)
        journey.find_store()
        dish = journey.menu()
        order_id = journey.order(token, coupon, dish)
        if random.random() < NEVER_PAY:
            raise Abandoned("left before paying")
        reply = journey.post(
            "/api/wechat_jsapi_payment",
            body={"token": token, "order_id": order_id, "description": "soak"},
        )
        journey.step("/api/wechat_jsapi_payment", reply, "")
        self.pay_in_wechat()
        if random.random() < LEAVE_AFTER_PAYING:
            raise Abandoned("left after paying, before confirming")
        self.confirm(token, order_id)
        self.wait_for_pick_codes(token, order_id)

    def exchange_coupon(self, token: str) -> dict:
        code = f"{COUPON_PREFIX}{next(_coupons) % COUPONS + 1:06d}"
        journey = self.journey
        reply = journey.post("/api/post_exchange_coupon", form={"token": token, "code": code})
        journey.step("/api/post_exchange_coupon", reply, "")
        reply = journey.post("/api/post_search_user_coupon", form={"token": token})
        journey.step("/api/post_search_user_coupon", reply, "")
        wallet = reply.get("data") or []
        if not wallet:
            raise JourneyFailed("the exchanged coupon is not in the wallet")
        return wallet[0]

    def pay_in_wechat(self) -> None:
        """The customer confirms the payment on the phone: WeChat Pay collects and notifies."""
        name = self.journey.last_order_name
        with self.client.post(
            f"{PAY_URL}/_simulator/pay/{name}",
            name="WeChat Pay: the customer pays",
            timeout=30,
            catch_response=True,
        ) as reply:
            if reply.status_code != 200:
                reply.failure(f"HTTP {reply.status_code}")
                raise JourneyFailed("WeChat Pay did not take the payment")

    def confirm(self, token: str, order_id: int) -> None:
        journey = self.journey
        form = {"order_id": str(order_id), "token": token}
        reply = journey.post("/api/post_change_sale_order_state", form=form)
        if reply.get("code") != 200:
            raise JourneyFailed(f"confirm: {reply.get('message', reply.get('code'))}")

    def wait_for_pick_codes(self, token: str, order_id: int) -> None:
        deadline = time.monotonic() + POLL_SECONDS
        form = {"order_id": str(order_id), "token": token}
        while True:
            result = self.journey.post("/api/post_pay_result", form=form).get("data") or {}
            states = [line.get("detail_state") for line in result.get("data") or []]
            if states and "wait" not in states:
                return
            if time.monotonic() > deadline:
                raise Abandoned("pick codes not there in time")
            time.sleep(1.0)
