"""Reverse geocoding in the format of Tencent Location Service (``/ws/geocoder/v1/``)."""

from __future__ import annotations

import dataclasses
import re
import secrets
from typing import Any

from werkzeug.routing import Rule
from werkzeug.wrappers import Request, Response

from vantorel_simulators.base import Simulator, json_response

# The key that the store controller sends.
STORE_CONTROLLER_KEY = "7QHTM-KD2ZP-WX8NV-R4CJE-LB6GY-3FMUA"
KEY_FORMAT = re.compile(r"^[A-Z0-9]{5}(-[A-Z0-9]{5}){5}$")


@dataclasses.dataclass(frozen=True)
class Area:
    """A district by bounding box, with the address given for any point inside it."""

    province: str
    city: str
    district: str
    street: str
    street_number: str
    adcode: str
    south: float
    west: float
    north: float
    east: float

    def contains(self, lat: float, lng: float) -> bool:
        return self.south <= lat <= self.north and self.west <= lng <= self.east


# Smaller boxes first: the first match wins.
DEFAULT_AREAS: tuple[Area, ...] = (
    Area("上海市", "上海市", "黄浦区", "南京东路", "南京东路300号", "310101",
         31.215, 121.465, 31.250, 121.510),
    Area("上海市", "上海市", "浦东新区", "世纪大道", "世纪大道100号", "310115",
         30.850, 121.500, 31.400, 121.950),
    Area("上海市", "上海市", "徐汇区", "漕溪北路", "漕溪北路88号", "310104",
         30.700, 121.100, 31.880, 121.500),
    Area("北京市", "北京市", "海淀区", "北四环西路", "北四环西路66号", "110108",
         39.440, 115.420, 41.060, 117.500),
    Area("广东省", "广州市", "天河区", "天河路", "天河路208号", "440106",
         22.550, 112.950, 23.930, 113.700),
    Area("广东省", "深圳市", "南山区", "深南大道", "深南大道10000号", "440305",
         22.440, 113.750, 22.870, 114.620),
    Area("浙江省", "杭州市", "西湖区", "文三路", "文三路90号", "330106",
         29.180, 118.330, 30.570, 120.730),
    Area("江苏省", "苏州市", "张家港市", "长江西路", "长江西路345号", "320582",
         31.700, 120.350, 32.050, 120.800),
    Area("江苏省", "苏州市", "姑苏区", "人民路", "人民路1号", "320508",
         30.760, 119.900, 31.700, 121.100),
    Area("江苏省", "南京市", "玄武区", "中山路", "中山路18号", "320102",
         31.230, 118.360, 32.620, 119.240),
    Area("四川省", "成都市", "锦江区", "春熙路", "春熙路1号", "510104",
         30.090, 102.980, 31.440, 104.900),
)


class Geocoder(Simulator):
    name = "geocoder"

    def __init__(self, keys: set[str] | None = None) -> None:
        self._initial_keys = set(keys) if keys is not None else {STORE_CONTROLLER_KEY}
        super().__init__()

    def routes(self) -> list[Rule]:
        return [Rule("/ws/geocoder/v1/", endpoint="reverse", methods=["GET"])]

    def reset_state(self) -> None:
        self.keys: set[str] = set(self._initial_keys)
        self.areas: list[Area] = list(DEFAULT_AREAS)
        # Knob: answer every query with this status and message (a failure of the service).
        self.forced_status: tuple[int, str] | None = None

    def force_status(self, status: int, message: str) -> None:
        with self._lock:
            self.forced_status = (status, message)

    def reverse(self, request: Request) -> Response:
        request_id = secrets.token_hex(10)
        key = request.args.get("key", "")
        with self._lock:
            if self.forced_status is not None:
                return self._failure(*self.forced_status, request_id)
            if not KEY_FORMAT.match(key):
                return self._failure(311, "key格式错误", request_id)
            if key not in self.keys:
                return self._failure(110, "请求来源未被授权", request_id)
            location = _parse_location(request.args.get("location", ""))
            if location is None:
                return self._failure(310, "请求参数信息有误", request_id)
            lat, lng = location
            area = next((a for a in self.areas if a.contains(lat, lng)), None)
        if area is None:
            return self._failure(347, "查询无结果", request_id)
        return json_response(
            {"status": 0, "message": "query ok", "request_id": request_id,
             "result": _result(area, lat, lng)}
        )

    @staticmethod
    def _failure(status: int, message: str, request_id: str) -> Response:
        return json_response({"status": status, "message": message, "request_id": request_id})


def _parse_location(text: str) -> tuple[float, float] | None:
    parts = text.split(",")
    if len(parts) != 2:
        return None
    try:
        lat, lng = float(parts[0]), float(parts[1])
    except ValueError:
        return None
    if not (-90 <= lat <= 90 and -180 <= lng <= 180):
        return None
    return lat, lng


def _result(area: Area, lat: float, lng: float) -> dict[str, Any]:
    address = area.province + (area.city if area.city != area.province else "") + (
        area.district + area.street_number
    )
    return {
        "location": {"lat": lat, "lng": lng},
        "address": address,
        "formatted_addresses": {
            "recommend": area.district + area.street,
            "rough": area.district + area.street,
        },
        "address_component": {
            "nation": "中国",
            "province": area.province,
            "city": area.city,
            "district": area.district,
            "street": area.street,
            "street_number": area.street_number,
        },
        "ad_info": {
            "nation_code": "156",
            "adcode": area.adcode,
            "city_code": "156" + area.adcode[:4] + "00",
            "name": ",".join(("中国", area.province, area.city, area.district)),
            "location": {"lat": lat, "lng": lng},
            "nation": "中国",
            "province": area.province,
            "city": area.city,
            "district": area.district,
        },
    }
