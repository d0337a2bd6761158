"""The geocoder simulator, in Tencent Location Service's reverse-geocoding format."""

from __future__ import annotations

import pytest
import requests

from vantorel_simulators.geocoder import STORE_CONTROLLER_KEY
from vantorel_simulators.suite import SimulatorSuite


def reverse(sims: SimulatorSuite, location: str, key: str = STORE_CONTROLLER_KEY
            ) -> requests.Response:
    # The controller inserts both values into the URL as they come.
    return requests.get(
        f"{sims.geocoder.url}/ws/geocoder/v1/?location={location}&key={key}", timeout=5
    )


@pytest.mark.parametrize(
    ("location", "city", "district"),
    [
        ("31.2381,121.4803", "上海市", "黄浦区"),
        ("39.9836,116.3156", "北京市", "海淀区"),
        ("22.5169,113.9363", "深圳市", "南山区"),
        ("31.8754,120.5554", "苏州市", "张家港市"),
    ],
)
def test_cities_by_position(sims: SimulatorSuite, location: str, city: str, district: str
                            ) -> None:
    reply = reverse(sims, location)
    assert reply.status_code == 200
    body = reply.json()
    assert (body["status"], body["message"]) == (0, "query ok")
    assert body["request_id"]
    component = body["result"]["address_component"]
    assert (component["nation"], component["city"], component["district"]) == (
        "中国", city, district)
    assert set(component) == {"nation", "province", "city", "district", "street",
                              "street_number"}
    assert body["result"]["address"].startswith(component["province"])
    lat, lng = map(float, location.split(","))
    assert body["result"]["location"] == {"lat": lat, "lng": lng}


@pytest.mark.parametrize(
    ("location", "key", "status"),
    [
        ("31.2381,121.4803", "not-a-key", 311),
        ("31.2381,121.4803", "AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-FFFFF", 110),
        ("north,east", STORE_CONTROLLER_KEY, 310),
        ("91,121", STORE_CONTROLLER_KEY, 310),
        ("0,0", STORE_CONTROLLER_KEY, 347),
    ],
)
def test_refusals_have_a_status_and_message(
    sims: SimulatorSuite, location: str, key: str, status: int
) -> None:
    body = reverse(sims, location, key).json()
    assert body["status"] == status
    assert body["message"]
    assert "result" not in body


def test_failure_knobs(sims: SimulatorSuite) -> None:
    sims.geocoder.app.force_status(121, "此key每日调用量已达到上限")
    assert reverse(sims, "31.2381,121.4803").json()["message"] == "此key每日调用量已达到上限"
    sims.geocoder.app.set_error_reply("/ws/geocoder/v1/", 500)
    assert reverse(sims, "31.2381,121.4803").status_code == 500
