"""The ordering service: ``TUKCore.asmx`` (cities, stores, menus, login) and auto-ordering.

``TUKCore.asmx`` is an ASP.NET script service: parameters come as a JSON object and the reply is
``{"d": {"code": ..., "msg": ..., "data": "<JSON text>"}}``. A call without a valid token is
answered with ``code`` -2. ``/tukautoorder.aspx`` takes an order authenticated by an MD5 token
over the order's ids, a timestamp and the shared secret, and answers the URL of the new job.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import math
import secrets
import time
from typing import Any

from werkzeug.routing import Rule
from werkzeug.wrappers import Request, Response

from vantorel_simulators import ordering_data
from vantorel_simulators.asmx import MissingParameter, envelope, invalid_call, script_parameters
from vantorel_simulators.base import Simulator, json_response

AUTO_ORDER_SECRET = "Rq4mT7Zw"
TOKEN_EXPIRED = -2
MAX_CLOCK_SKEW = 300  # seconds between the caller's ``ts`` and ours
AUTO_ORDER_FIELDS = ("userid", "productid", "orderno", "sku", "skuid", "num", "price", "indate")


@dataclasses.dataclass
class AutoOrderJob:
    uuid: str
    order: dict[str, Any]
    received_at: float


def auto_order_token(userid: Any, ts: str, productid: Any, orderno: Any,
                     secret: str = AUTO_ORDER_SECRET) -> str:
    text = f"{_plain(userid)}#{ts}#{secret}#{_plain(productid)}#{_plain(orderno)}"
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def _plain(value: Any) -> str:
    return value if isinstance(value, str) else json.dumps(value)


class OrderingService(Simulator):
    name = "ordering"

    def __init__(self, accounts: dict[str, str] | None = None) -> None:
        self._initial_accounts = dict(accounts or {})
        super().__init__()

    def routes(self) -> list[Rule]:
        core = "/TUKCore.asmx/"
        return [
            Rule(core + "TUK_Login", endpoint="login", methods=["POST"]),
            Rule(core + "TUK_GetCity", endpoint="get_city", methods=["POST"]),
            Rule(core + "TUK_GetStoreByCityAndKeyWord", endpoint="stores_by_keyword",
                 methods=["POST"]),
            Rule(core + "TUK_GetStoreByLbs", endpoint="stores_by_position", methods=["POST"]),
            Rule(core + "TUKAPI_GetMenu", endpoint="get_menu", methods=["POST"]),
            Rule("/tukautoorder.aspx", endpoint="auto_order", methods=["POST"]),
        ]

    def reset_state(self) -> None:
        self.accounts: dict[str, str] = dict(self._initial_accounts)  # ticket -> deviceid
        self.tokens: dict[str, float] = {}  # token -> expiry (Unix time)
        self.cities: list[dict[str, Any]] = ordering_data.cities()
        self.stores: list[dict[str, Any]] = ordering_data.stores()
        self.default_menu: list[dict[str, Any]] = ordering_data.menu()
        self.menus: dict[str, list[dict[str, Any]]] = {}  # per store code, over the default
        self.jobs: dict[str, AutoOrderJob] = {}
        # Knobs.
        self.token_lifetime = 7200.0
        self.lbs_radius_km = 30.0
        self.job_url_base: str | None = None  # None: this service's own address

    # -- knobs ------------------------------------------------------------------------------
    def add_account(self, ticket: str, deviceid: str) -> None:
        with self._lock:
            self.accounts[ticket] = deviceid

    def issue_token(self) -> str:
        """A valid token, as a login would give; for tests that start logged in."""
        with self._lock:
            token = secrets.token_hex(16)
            self.tokens[token] = time.time() + self.token_lifetime
            return token

    def expire_tokens(self) -> None:
        """Every token issued so far is now expired (answered with code -2)."""
        with self._lock:
            for token in self.tokens:
                self.tokens[token] = 0.0

    def set_menu(self, storecode: str, menu: list[dict[str, Any]]) -> None:
        with self._lock:
            self.menus[storecode] = menu

    # -- TUKCore.asmx -----------------------------------------------------------------------
    def login(self, request: Request) -> Response:
        return self._core(request, ("ticket", "deviceid"), self._login, needs_token=False)

    def get_city(self, request: Request) -> Response:
        return self._core(request, ("token",), lambda _: (0, "成功", self.cities))

    def stores_by_keyword(self, request: Request) -> Response:
        return self._core(request, ("token", "cityname", "gbcitycode", "keyword"),
                          self._stores_by_keyword)

    def stores_by_position(self, request: Request) -> Response:
        return self._core(request, ("token", "lat", "lng"), self._stores_by_position)

    def get_menu(self, request: Request) -> Response:
        return self._core(request, ("token", "date", "storecode"), self._menu)

    def _login(self, params: dict[str, Any]) -> tuple[int, str, Any]:
        ticket, deviceid = params["ticket"], params["deviceid"]
        if self.accounts.get(ticket) != deviceid or not ticket:
            return 1, "账号或设备号错误", None
        token = secrets.token_hex(16)
        self.tokens[token] = time.time() + self.token_lifetime
        return 0, "成功", {"token": token, "expiresIn": int(self.token_lifetime)}

    def _stores_by_keyword(self, params: dict[str, Any]) -> tuple[int, str, Any]:
        code, name = str(params["gbcitycode"]), str(params["cityname"])
        keyword = str(params["keyword"] or "")
        found = [
            s for s in self.stores
            if (s.get("gbcitycode") == code if code else s.get("cityname") == name)
            and (keyword in s.get("storename", "") or keyword in (s.get("address") or ""))
        ]
        return 0, "成功", found

    def _stores_by_position(self, params: dict[str, Any]) -> tuple[int, str, Any]:
        try:
            lat, lng = float(params["lat"]), float(params["lng"])
        except (TypeError, ValueError):
            return 1, "经纬度格式错误", None
        if not (-90 <= lat <= 90 and -180 <= lng <= 180):
            return 1, "经纬度格式错误", None
        nearby = []
        for store in self.stores:
            try:
                distance = _haversine_km(lat, lng, float(store["lat"]), float(store["lng"]))
            except (KeyError, TypeError, ValueError):
                continue
            if distance <= self.lbs_radius_km:
                nearby.append((distance, store))
        nearby.sort(key=lambda pair: pair[0])
        return 0, "成功", {"count": len(nearby), "stores": [s for _, s in nearby]}

    def _menu(self, params: dict[str, Any]) -> tuple[int, str, Any]:
        storecode = str(params["storecode"])
        if storecode in self.menus:
            return 0, "成功", self.menus[storecode]
        if not any(s.get("storecode") == storecode for s in self.stores):
            return 1, "门店不存在", None
        return 0, "成功", self.default_menu

    def _core(self, request: Request, required: tuple[str, ...], handler: Any,
              needs_token: bool = True) -> Response:
        try:
            params = script_parameters(request, required)
        except MissingParameter as error:
            return invalid_call(error)
        with self._lock:
            if needs_token and self.tokens.get(str(params["token"]), 0.0) <= time.time():
                return envelope(TOKEN_EXPIRED, "token已失效，请重新登录", None)
            code, msg, data = handler(params)
        return envelope(code, msg, data)

    # -- auto order -------------------------------------------------------------------------
    def auto_order(self, request: Request) -> Response:
        token, ts = request.headers.get("token", ""), request.headers.get("ts", "")
        if not token or not ts or request.headers.get("sn") is None:
            return json_response({"code": 401, "msg": "缺少token、ts或sn请求头"}, status=401)
        try:
            order = json.loads(request.get_data().decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return json_response({"code": 400, "msg": "请求体不是合法的JSON"}, status=400)
        if not isinstance(order, dict):
            return json_response({"code": 400, "msg": "请求体不是JSON对象"}, status=400)
        missing = [f for f in AUTO_ORDER_FIELDS if f not in order]
        if missing:
            return json_response({"code": 400, "msg": "缺少字段：" + ",".join(missing)},
                                 status=400)
        if not ts.isdigit() or abs(int(ts) - time.time()) > MAX_CLOCK_SKEW:
            return json_response({"code": 403, "msg": "请求已过期"}, status=403)
        expected = auto_order_token(order["userid"], ts, order["productid"], order["orderno"])
        if not secrets.compare_digest(token, expected):
            return json_response({"code": 403, "msg": "token校验失败"}, status=403)
        job = AutoOrderJob(uuid=secrets.token_hex(16), order=order, received_at=time.time())
        with self._lock:
            self.jobs[job.uuid] = job
            base = self.job_url_base or request.host_url + "autoorder/job/"
        return json_response({"url": base + job.uuid})


def _haversine_km(lat1: float, lng1: float, lat2: float, lng2: float) -> float:
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lng2 - lng1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * 6371.0088 * math.asin(math.sqrt(a))
