"""TukController over HTTP: city name from a position, the city list, and the two store lists."""

from __future__ import annotations

import json
from datetime import datetime
from typing import Any

import pytest
from geopy.distance import geodesic

from vantorel_host import demo_data as demo

GET_CITY = "/TUKCore.asmx/TUK_GetCity"
BY_KEYWORD = "/TUKCore.asmx/TUK_GetStoreByCityAndKeyWord"
BY_POSITION = "/TUKCore.asmx/TUK_GetStoreByLbs"
LOGIN = "/TUKCore.asmx/TUK_Login"
GEOCODER = "/ws/geocoder/v1/"
MAP_KEY = "7QHTM-KD2ZP-WX8NV-R4CJE-LB6GY-3FMUA"

# Business hours are 09:30 to 23:59 in Shanghai (UTC+8).
OPEN_UTC = datetime(2025, 3, 14, 4, 0)
CLOSED_UTC = datetime(2025, 3, 14, 0, 0)

USER = {"user_lat": "31.2304", "user_lng": "121.4737"}
MISSING = object()


def reply_bytes(data: dict[str, Any]) -> bytes:
    return json.dumps(data).encode()


def failure(message: str) -> bytes:
    return reply_bytes({"code": 200, "message": message, "data": []})


def log_in(shop: Any) -> str:
    """A valid ordering-service token in the parameter the routes read, and the accounts that
    the re-login uses."""
    token = shop.sims.ordering.app.issue_token()
    with shop.env() as env:
        env["ir.config_parameter"].sudo().set_param("token", token)
        for ticket, deviceid in demo.ORDERING_ACCOUNTS:
            env["account.config"].sudo().create(
                {"name": ticket, "effective": True, "ticket": ticket, "deviceid": deviceid}
            )
    return token


def stored_token(shop: Any) -> str:
    with shop.env() as env:
        return env["ir.config_parameter"].sudo().get_param("token")


def envelope(code: int, data: str) -> dict[str, Any]:
    return {"d": {"code": code, "msg": "", "data": data}}


def store(code: str, **changes: Any) -> dict[str, Any]:
    """A store of the ordering service in Shanghai; a MISSING value drops the key."""
    item = {
        "storecode": code,
        "storename": "店" + code,
        "cityname": "上海",
        "gbcitycode": "310100",
        "address": "黄浦区南京东路" + code,
        "phone": "021-6351" + code,
        "starttime": "08:00",
        "endtime": "22:00",
        "bookingMerge": {"boolOpenTime": True},
        "lat": "31.238100",
        "lng": "121.480300",
    }
    item.update(changes)
    return {key: value for key, value in item.items() if value is not MISSING}


def keyword_form(**changes: str) -> dict[str, str]:
    return {"cityname": "上海", "gbcitycode": "310100", "keyword": "", **USER, **changes}


def distance(item: dict[str, Any], form: dict[str, str]) -> float:
    km = geodesic((item["lat"], item["lng"]), (form["user_lat"], form["user_lng"])).kilometers
    return round(km, 2)


# -- business hours ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("now_utc", "in_hours"),
    [
        (datetime(2025, 3, 14, 1, 30), True),  # 09:30:00 in Shanghai
        (datetime(2025, 3, 14, 15, 59), True),  # 23:59:00
        (datetime(2025, 3, 14, 1, 29, 59, 999999), False),
        (datetime(2025, 3, 14, 15, 59, 0, 1), False),
        (datetime(2025, 3, 14, 15, 59, 30), False),
        (datetime(2025, 3, 14, 16, 0), False),  # midnight
    ],
)
def test_a_store_takes_orders_only_within_business_hours(
    shop: Any, clock: Any, now_utc: datetime, in_hours: bool
) -> None:
    clock.set(now_utc)
    log_in(shop)
    shop.sims.ordering.app.stores = [store("1", bookingMerge={"boolOpenTime": True})]
    for path in ("/api/post_tuk_store", "/api/post_tuk_store_lbs"):
        reply = shop.call(path, data=keyword_form())
        assert reply["message"] == "获取店铺信息成功"
        assert [s["boolOpenTime"] for s in reply["data"]] == [in_hours]


@pytest.mark.parametrize("path", ["/api/post_tuk_store", "/api/post_tuk_store_lbs"])
def test_booking_flag_is_read_only_within_business_hours(shop: Any, clock: Any, path: str) -> None:
    log_in(shop)
    shop.sims.ordering.app.stores = [
        store("1", bookingMerge={"boolOpenTime": False}),
        store("2", bookingMerge=MISSING),
    ]
    clock.set(CLOSED_UTC)
    closed = shop.call(path, data=keyword_form())
    assert [(s["storecode"], s["boolOpenTime"]) for s in closed["data"]] == [
        ("1", False),
        ("2", False),
    ]

    clock.set(OPEN_UTC)
    reply = shop.post(path, data=keyword_form())
    assert reply.content == failure("获取店铺信息失败")

    shop.sims.ordering.app.stores = [store("1", bookingMerge={"boolOpenTime": False}), store("3")]
    opened = shop.call(path, data=keyword_form())
    assert [(s["storecode"], s["boolOpenTime"]) for s in opened["data"]] == [
        ("1", False),
        ("3", True),
    ]


# -- stores by keyword and by position ----------------------------------------------------------


def test_stores_by_keyword_reply_and_request(shop: Any, clock: Any) -> None:
    clock.set(OPEN_UTC)
    token = log_in(shop)
    here = store("1", lat=USER["user_lat"], lng=USER["user_lng"], phone=None)
    away = store("2", lat=31.2359, lng=121.5061, phone="", storename="世纪大道店")
    other_city = store("3", gbcitycode="110100", cityname="北京")
    shop.sims.ordering.app.stores = [away, here, other_city]
    form = keyword_form(keyword="店")

    reply = shop.post("/api/post_tuk_store", data=form)

    entries = []
    for item in (away, here):
        entries.append(
            {
                "storecode": item["storecode"],
                "storename": item["storename"],
                "address": item["address"],
                "phone": "",
                "starttime": "08:00",
                "endtime": "22:00",
                "boolOpenTime": True,
                "lat": item["lat"],
                "lng": item["lng"],
                "distance": distance(item, form),
            }
        )
    assert entries[1]["distance"] == 0.0
    assert 2 < entries[0]["distance"] < 4
    assert reply.content == reply_bytes(
        {"code": 200, "message": "获取店铺信息成功", "data": entries}
    )
    sent = shop.sims.ordering.app.requests_to(BY_KEYWORD)
    assert [list(r.json.items()) for r in sent] == [
        [("token", token), ("cityname", "上海"), ("gbcitycode", "310100"), ("keyword", "店")]
    ]
    logs = shop.logs("关键字获取店铺信息")
    assert [entry["role"] for entry in logs] == ["前端", "卡券"]
    assert "世纪大道店" in logs[1]["log"]


def test_stores_by_position_reply_and_request(shop: Any, clock: Any) -> None:
    clock.set(CLOSED_UTC)
    token = log_in(shop)
    # nearest first, as the service sorts them
    sparse = {"lat": "31.2500", "lng": "121.5000", "bookingMerge": {"boolOpenTime": True}}
    shop.sims.ordering.app.stores = [store("1"), sparse]

    reply = shop.post("/api/post_tuk_store_lbs", data=USER)

    first = store("1")
    expected = [
        {
            "storecode": "1",
            "storename": first["storename"],
            "address": first["address"],
            "phone": first["phone"],
            "starttime": "08:00",
            "endtime": "22:00",
            "boolOpenTime": False,
            "lat": first["lat"],
            "lng": first["lng"],
            "distance": distance(first, USER),
        },
        {
            "storecode": "",
            "storename": "",
            "address": "",
            "phone": "",
            "starttime": "",
            "endtime": "",
            "boolOpenTime": False,
            "lat": "31.2500",
            "lng": "121.5000",
            "distance": distance(sparse, USER),
        },
    ]
    assert reply.content == reply_bytes(
        {"code": 200, "message": "获取店铺信息成功", "data": expected}
    )
    sent = shop.sims.ordering.app.requests_to(BY_POSITION)
    assert [list(r.json.items()) for r in sent] == [
        [("token", token), ("lat", USER["user_lat"]), ("lng", USER["user_lng"])]
    ]
    assert [e["role"] for e in shop.logs("经纬度获取店铺信息")] == ["前端"]


@pytest.mark.parametrize(
    ("path", "phone", "expected"),
    [
        ("/api/post_tuk_store", None, ""),
        ("/api/post_tuk_store", "", ""),
        ("/api/post_tuk_store", "021-1", "021-1"),
        ("/api/post_tuk_store", MISSING, "failure"),
        ("/api/post_tuk_store_lbs", None, None),
        ("/api/post_tuk_store_lbs", "", ""),
        ("/api/post_tuk_store_lbs", "021-1", "021-1"),
        ("/api/post_tuk_store_lbs", MISSING, ""),
    ],
)
def test_phone_rules(shop: Any, clock: Any, path: str, phone: Any, expected: Any) -> None:
    clock.set(OPEN_UTC)
    log_in(shop)
    shop.sims.ordering.app.stores = [store("1", phone=phone)]
    reply = shop.post(path, data=keyword_form())
    if expected == "failure":
        assert reply.content == failure("获取店铺信息失败")
    else:
        assert [s["phone"] for s in json.loads(reply.content)["data"]] == [expected]


def test_no_store_needs_no_user_position(shop: Any) -> None:
    log_in(shop)
    reply = shop.post(
        "/api/post_tuk_store", data={"cityname": "拉萨", "gbcitycode": "540100", "keyword": ""}
    )
    assert reply.content == reply_bytes({"code": 200, "message": "获取店铺信息成功", "data": []})


@pytest.mark.parametrize("fault", ["unreachable", "not JSON"])
@pytest.mark.parametrize(
    ("path", "service_path", "form", "expected"),
    [
        ("/api/post_tuk_getcity", GET_CITY, {}, failure("获取城市信息失败")),
        ("/api/post_tuk_store", BY_KEYWORD, keyword_form(), failure("获取店铺信息失败")),
        ("/api/post_tuk_store_lbs", BY_POSITION, USER, failure("获取店铺信息失败")),
        (
            "/api/post_city_name",
            GEOCODER,
            {"lat": "31.2381", "lng": "121.4803"},
            failure("根据经纬度获取城市名称失败"),
        ),
    ],
)
def test_an_outside_service_that_fails_is_answered_as_a_failure(
    shop: Any, path: str, service_path: str, form: dict, expected: bytes, fault: str
) -> None:
    geocoding = path == "/api/post_city_name"
    simulator = shop.sims.geocoder.app if geocoding else shop.sims.ordering.app
    if not geocoding:
        log_in(shop)
    if fault == "unreachable":
        simulator.drop_connections(service_path)
    else:
        simulator.set_error_reply(service_path, 200, "<html>Bad Gateway</html>")
    reply = shop.post(path, data=form)
    assert (reply.status_code, reply.content) == (200, expected)


@pytest.mark.filterwarnings("ignore:Latitude normalization:UserWarning")
@pytest.mark.parametrize(
    ("path", "form", "stores", "canned"),
    [
        # a position that the distance computation refuses
        ("/api/post_tuk_store", keyword_form(user_lat="91"), [store("1")], None),
        ("/api/post_tuk_store", keyword_form(user_lat="north"), [store("1")], None),
        # the user's position is needed as soon as a store is listed
        (
            "/api/post_tuk_store",
            {"cityname": "上海", "gbcitycode": "310100", "keyword": ""},
            [store("1")],
            None,
        ),
        ("/api/post_tuk_store", keyword_form(), [store("1", storecode=MISSING)], None),
        ("/api/post_tuk_store_lbs", USER, [],
         envelope(0, json.dumps({"stores": [store("1", lat=MISSING)]}))),
        # replies of the service without usable data
        ("/api/post_tuk_store", keyword_form(), [], envelope(0, "not json")),
        ("/api/post_tuk_store", keyword_form(), [], {"Message": "error"}),
        ("/api/post_tuk_store_lbs", USER, [], envelope(0, "[]")),  # no "stores" member
        ("/api/post_tuk_store_lbs", USER, [], {"d": {"data": "{}"}}),  # no code
    ],
)
def test_store_failures_answer_an_empty_list_that_says_it_failed(
    shop: Any, clock: Any, path: str, form: dict, stores: list, canned: Any
) -> None:
    clock.set(CLOSED_UTC)
    log_in(shop)
    shop.sims.ordering.app.stores = stores
    if canned is not None:
        service_path = BY_KEYWORD if path == "/api/post_tuk_store" else BY_POSITION
        shop.sims.ordering.app.set_error_reply(service_path, 200, canned)
    reply = shop.post(path, data=form)
    assert reply.content == failure("获取店铺信息失败")
    title = "关键字获取店铺信息" if path == "/api/post_tuk_store" else "经纬度获取店铺信息"
    assert shop.logs(title)[-1]["role"] == "卡卷后台位置"


@pytest.mark.parametrize(
    ("path", "form", "missing"),
    [
        ("/api/post_tuk_store", {"cityname": "上海", "gbcitycode": "310100"}, "keyword"),
        ("/api/post_tuk_store_lbs", {"user_lat": "31.2"}, "user_lng"),
        ("/api/post_city_name", {"lat": "31.2"}, "lng"),
    ],
)
def test_a_missing_request_field_is_refused_before_any_call(
    shop: Any, path: str, form: dict, missing: str
) -> None:
    log_in(shop)
    reply = shop.call(path, data=form)
    assert reply == {"code": 400, "message": f"{missing}: is required"}
    assert shop.sims.ordering.app.received == []
    assert shop.sims.geocoder.app.received == []


# -- one re-login on an expired token ----------------------------------------------------------


@pytest.mark.parametrize(
    ("path", "service_path", "form"),
    [
        ("/api/post_tuk_getcity", GET_CITY, {}),
        ("/api/post_tuk_store", BY_KEYWORD, keyword_form()),
        ("/api/post_tuk_store_lbs", BY_POSITION, USER),
    ],
)
def test_an_expired_token_is_renewed_once(
    shop: Any, clock: Any, path: str, service_path: str, form: dict
) -> None:
    clock.set(CLOSED_UTC)
    old = log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.expire_tokens()

    reply = shop.call(path, data=form)

    assert reply["message"] in ("获取城市成功", "获取店铺信息成功")
    assert reply["data"]
    calls = ordering.requests_to(service_path)
    assert len(calls) == 2
    assert len(ordering.requests_to(LOGIN)) == 1
    fresh = stored_token(shop)
    assert fresh != old
    assert [c.json["token"] for c in calls] == [old, fresh]
    # the repeated call carries the same request, with only the token renewed
    assert [k for k in calls[1].json if k != "token"] == [k for k in calls[0].json if k != "token"]


@pytest.mark.parametrize(
    ("path", "service_path", "form", "message"),
    [
        ("/api/post_tuk_getcity", GET_CITY, {}, "获取城市信息失败"),
        ("/api/post_tuk_store", BY_KEYWORD, keyword_form(), "获取店铺信息失败"),
        ("/api/post_tuk_store_lbs", BY_POSITION, USER, "获取店铺信息失败"),
    ],
)
def test_a_token_still_expired_after_the_relogin_is_not_retried_again(
    shop: Any, path: str, service_path: str, form: dict, message: str
) -> None:
    log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_error_reply(service_path, 200, envelope(-2, ""))

    reply = shop.post(path, data=form)

    assert reply.content == failure(message)
    assert len(ordering.requests_to(service_path)) == 2
    assert len(ordering.requests_to(LOGIN)) == 1


# -- cities -----------------------------------------------------------------------------------


def city(zh: Any, en: str, code: str, lat: Any = "31.0", lng: Any = "121.0") -> dict[str, Any]:
    item = {
        "cityNameZh": zh,
        "cityNameEn": en,
        "gbCityCode": code,
        "latitude": lat,
        "longitude": lng,
    }
    return {key: value for key, value in item.items() if value is not MISSING}


def test_cities_are_deduplicated_by_chinese_name_and_grouped_by_letter(shop: Any) -> None:
    token = log_in(shop)
    shop.sims.ordering.app.cities = [
        city("上海", "Shanghai", "310100"),
        city("北京", "beijing", "110100", lat=MISSING, lng=MISSING),
        city("上海", "Shanghai2", "310199"),  # same Chinese name: dropped
        city(MISSING, "Baotou", "150200"),
        city(MISSING, "Anshan", "210300"),  # also without a Chinese name: dropped
        city("宝鸡", "Baoji", "610300"),
        city("一号城", "1st City", "999001"),
        city("安庆", "anqing", "340800"),
    ]

    reply = shop.post("/api/post_tuk_getcity")

    def entry(code: str, zh: str, en: str, lat: str = "31.0", lng: str = "121.0") -> dict:
        return {"gbCityCode": code, "cityNameZh": zh, "cityNameEn": en, "lat": lat, "lng": lng}

    groups = [
        {"letter": "1", "cities": [entry("999001", "一号城", "1st City")]},
        {"letter": "A", "cities": [entry("340800", "安庆", "anqing")]},
        {
            "letter": "B",
            "cities": [
                entry("110100", "北京", "beijing", "", ""),
                entry("150200", "", "Baotou"),
                entry("610300", "宝鸡", "Baoji"),
            ],
        },
        {"letter": "S", "cities": [entry("310100", "上海", "Shanghai")]},
    ]
    assert reply.content == reply_bytes(
        {"code": 200, "message": "获取城市成功", "data": {"data": groups}}
    )
    sent = shop.sims.ordering.app.requests_to(GET_CITY)
    assert [list(r.json.items()) for r in sent] == [
        [("token", token), ("ticket", ""), ("deviceID", "")]
    ]
    assert [e["role"] for e in shop.logs("获取所有城市")] == ["卡券后台"]


@pytest.mark.parametrize(
    "cities",
    [
        [city("上海", "", "310100")],  # no letter to group by
        [{"cityNameZh": "上海", "gbCityCode": "310100"}],  # no Latin name
        [{"cityNameZh": "上海", "cityNameEn": "Shanghai"}],  # no city code
    ],
)
def test_a_city_list_that_cannot_be_grouped_says_it_failed(shop: Any, cities: list) -> None:
    log_in(shop)
    shop.sims.ordering.app.cities = cities
    reply = shop.post("/api/post_tuk_getcity")
    assert reply.content == failure("获取城市信息失败")
    assert [(e["title"], e["role"]) for e in shop.logs("获取城市信息")] == [
        ("获取城市信息", "卡卷后台位置")
    ]


# -- city name from a position ----------------------------------------------------------------


def test_city_name_from_a_position(shop: Any) -> None:
    reply = shop.post("/api/post_city_name", data={"lat": "31.2381", "lng": "121.4803"})

    assert reply.content == reply_bytes(
        {
            "data": {"city": "上海市"},
            "address": "上海市黄浦区南京东路300号",
            "code": 200,
            "message": "success",
        }
    )
    (sent,) = shop.sims.geocoder.app.requests_to(GEOCODER)
    assert sent.query == {"location": "31.2381,121.4803", "key": MAP_KEY}
    logs = shop.logs()
    assert [(e["title"], e["role"]) for e in logs] == [
        ("根据经纬度获取城市名称", "前端"),
        ("根据经纬度获取城市response", "腾讯地图"),
        ("根据经纬度获取城市名称详情", "腾讯地图"),
    ]
    assert "121.4803" in logs[0]["log"]


def test_geocoder_refusals_are_answered_with_their_reason(shop: Any) -> None:
    geocoder = shop.sims.geocoder.app
    position = {"lat": "31.2381", "lng": "121.4803"}

    geocoder.force_status(121, "此key每日调用量已达到上限")
    reply = shop.post("/api/post_city_name", data=position)
    assert reply.content == reply_bytes(
        {
            "data": {"city": ""},
            "address": "",
            "code": 200,
            "message": "API调用失败，错误信息：此key每日调用量已达到上限",
        }
    )

    geocoder.reset()
    geocoder.set_error_reply(GEOCODER, 500)
    reply = shop.post("/api/post_city_name", data=position)
    assert reply.content == reply_bytes(
        {
            "data": {"city": ""},
            "address": "",
            "code": 200,
            "message": "请求API时发生错误，状态码：500",
        }
    )


@pytest.mark.parametrize(
    "body",
    [
        b"<html>busy</html>",
        {"status": 0, "result": {"address": "上海市"}},  # no address_component
        {"status": 301},  # a refusal without its message
    ],
)
def test_an_unreadable_geocoder_reply_says_it_failed(shop: Any, body: Any) -> None:
    shop.sims.geocoder.app.set_error_reply(GEOCODER, 200, body)
    reply = shop.post("/api/post_city_name", data={"lat": "31.2381", "lng": "121.4803"})
    assert reply.content == failure("根据经纬度获取城市名称失败")
    assert shop.logs("根据经纬度获取城市名称")[-1]["role"] == "腾讯地图"


def test_a_position_cannot_alter_the_geocoder_request(shop: Any) -> None:
    # Sent as text, these values would add a key of their own and cut off the map key.
    position = {"lat": "31.2381&key=AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-FFFFF", "lng": "121.48#"}
    reply = shop.call("/api/post_city_name", data=position)

    (sent,) = shop.sims.geocoder.app.requests_to(GEOCODER)
    assert sent.query == {"location": position["lat"] + "," + position["lng"], "key": MAP_KEY}
    assert reply["message"].startswith("API调用失败，错误信息：")
