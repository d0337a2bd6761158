"""The ordering-service simulator and its client: envelope, login, token expiry, auto-order."""

from __future__ import annotations

import hashlib
import json
import time

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import MalformedReply, OrderingService, ServiceRefused
from vantorel_host.addon.clients.ordering import auto_order_token
from vantorel_simulators.suite import SimulatorSuite

TICKET, DEVICE = demo.ORDERING_ACCOUNTS[0]
FIXED_ORDER = {"userid": 2024050, "productid": 2, "orderno": "2024050", "sku": "汉堡三选一",
               "skuid": "汉堡三选一", "num": 1, "price": 1}


def test_login_gives_a_token_that_the_endpoints_accept_until_it_expires(
    sims: SimulatorSuite, ordering: OrderingService
) -> None:
    token = ordering.login(TICKET, DEVICE)
    envelope = ordering.call("TUK_GetCity", {"token": token, "ticket": "", "deviceID": ""})
    assert envelope["d"]["code"] == 0
    assert isinstance(envelope["d"]["data"], str)  # JSON text inside the envelope
    cities = ordering.data("TUK_GetCity", envelope)
    assert {"cityNameZh": "上海", "cityNameEn": "Shanghai", "gbCityCode": "310100",
            "latitude": "31.230400", "longitude": "121.473700"} in cities

    sims.ordering.app.expire_tokens()
    expired = ordering.call("TUK_GetCity", {"token": token, "ticket": "", "deviceID": ""})
    assert expired["d"]["code"] == -2
    with pytest.raises(ServiceRefused) as refused:
        ordering.data("TUK_GetCity", expired)
    assert refused.value.code == -2

    fresh = ordering.login(TICKET, DEVICE)
    assert fresh != token
    assert ordering.call("TUK_GetCity", {"token": fresh})["d"]["code"] == 0


def test_login_of_an_unknown_account_is_refused(ordering: OrderingService) -> None:
    with pytest.raises(ServiceRefused):
        ordering.login(TICKET, "another-device")


def test_stores_and_menus(sims: SimulatorSuite, ordering: OrderingService) -> None:
    token = sims.ordering.app.issue_token()
    by_keyword = ordering.data("TUK_GetStoreByCityAndKeyWord", ordering.call(
        "TUK_GetStoreByCityAndKeyWord",
        {"token": token, "cityname": "上海", "gbcitycode": "310100", "keyword": "南京"},
    ))
    assert [s["storecode"] for s in by_keyword] == ["SH0101"]
    store = by_keyword[0]
    assert set(store) >= {"storename", "address", "phone", "starttime", "endtime",
                          "bookingMerge", "lat", "lng"}
    assert isinstance(store["bookingMerge"]["boolOpenTime"], bool)

    nearby = ordering.data("TUK_GetStoreByLbs", ordering.call(
        "TUK_GetStoreByLbs", {"token": token, "lat": "31.2381", "lng": "121.4803"}))
    assert nearby["stores"][0]["storecode"] == "SH0101"
    assert all(s["gbcitycode"] == "310100" for s in nearby["stores"])

    sims.ordering.app.set_menu("SH0101", [{"menuList": [
        {"linkId": "7", "saleFlag": "Y", "nameCn": "豆浆", "descCn": "", "imageUrl": "/7.png",
         "price": 800}]}])
    menu = ordering.data("TUKAPI_GetMenu", ordering.call("TUKAPI_GetMenu", {
        "token": token, "date": "2024-05-20", "storecode": "SH0101", "ticket": TICKET,
        "deviceid": DEVICE, "linkid": ""}))
    assert menu[0]["menuList"][0]["linkId"] == "7"
    default = ordering.data("TUKAPI_GetMenu", ordering.call(
        "TUKAPI_GetMenu", {"token": token, "date": "2024-05-20", "storecode": "BJ0301"}))
    assert any("childClassList" in c for c in default)
    unknown = ordering.call("TUKAPI_GetMenu",
                            {"token": token, "date": "2024-05-20", "storecode": "XX"})
    assert unknown["d"]["code"] not in (0, -2)


def test_a_call_missing_a_parameter_gets_the_script_service_error(
    sims: SimulatorSuite, ordering: OrderingService
) -> None:
    token = sims.ordering.app.issue_token()
    with pytest.raises(MalformedReply) as error:
        ordering.call("TUK_GetStoreByLbs", {"token": token, "lat": "31.2"})
    assert error.value.status == 500
    assert "lng" in error.value.body


def test_auto_order_accepted(sims: SimulatorSuite, ordering: OrderingService) -> None:
    job_id = ordering.auto_order(**FIXED_ORDER)
    job = sims.ordering.app.jobs[job_id]
    assert job.order["sku"] == "汉堡三选一"
    sent = sims.ordering.app.requests_to("/tukautoorder.aspx")[-1]
    assert list(sent.json) == ["userid", "productid", "orderno", "sku", "skuid", "num",
                               "price", "indate"]
    assert sent.header("sn") == "1"
    ts = sent.header("ts")
    expected = f"2024050#{ts}#Rq4mT7Zw#2#2024050"
    assert sent.header("token") == hashlib.md5(expected.encode()).hexdigest()


@pytest.mark.parametrize(
    ("headers", "status"),
    [
        ({"token": "0" * 32, "ts": "{now}", "sn": "1"}, 403),  # a wrong token
        ({"token": "{stale_token}", "ts": "{stale}", "sn": "1"}, 403),  # a ten-minute-old ts
        ({"ts": "{now}", "sn": "1"}, 401),  # no token at all
    ],
)
def test_auto_order_refused(
    sims: SimulatorSuite, headers: dict[str, str], status: int
) -> None:
    now = int(time.time())
    stale = now - 600
    values = {
        "now": str(now), "stale": str(stale),
        "stale_token": auto_order_token(2024050, str(stale), 2, "2024050"),
    }
    filled = {k: v.format(**values) for k, v in headers.items()}
    body = {**FIXED_ORDER, "indate": "2024-05-20 12:00:00"}
    reply = requests.post(sims.ordering.url + "/tukautoorder.aspx", json=body, headers=filled,
                          timeout=5)
    assert reply.status_code == status
    assert "url" not in reply.json()
    assert sims.ordering.app.jobs == {}


def test_auto_order_client_reports_a_refusal(
    sims: SimulatorSuite, ordering: OrderingService
) -> None:
    with pytest.raises(ServiceRefused) as refused:
        ordering.auto_order(**FIXED_ORDER, now=time.time() - 3600)
    assert refused.value.status == 403


@pytest.mark.parametrize("url", ["https://relay.example/job/", "no-slash-here"])
def test_auto_order_url_forms(sims: SimulatorSuite, ordering: OrderingService, url: str) -> None:
    sims.ordering.app.set_error_reply("/tukautoorder.aspx", 200, json.dumps({"url": url}),
                                      content_type="application/json")
    if url.endswith("/"):
        with pytest.raises(MalformedReply):  # an empty job id would never resolve
            ordering.auto_order(**FIXED_ORDER)
    else:
        assert ordering.auto_order(**FIXED_ORDER) == url
