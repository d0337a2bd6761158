"""A small, realistic data set of the ordering service: cities, stores and one menu."""

from __future__ import annotations

import copy
from typing import Any

CITIES: list[dict[str, Any]] = [
    {"cityNameZh": "北京", "cityNameEn": "Beijing", "gbCityCode": "110100",
     "latitude": "39.904200", "longitude": "116.407400"},
    {"cityNameZh": "成都", "cityNameEn": "Chengdu", "gbCityCode": "510100",
     "latitude": "30.572800", "longitude": "104.066800"},
    {"cityNameZh": "广州", "cityNameEn": "Guangzhou", "gbCityCode": "440100",
     "latitude": "23.129100", "longitude": "113.264400"},
    {"cityNameZh": "杭州", "cityNameEn": "Hangzhou", "gbCityCode": "330100",
     "latitude": "30.274100", "longitude": "120.155100"},
    {"cityNameZh": "南京", "cityNameEn": "Nanjing", "gbCityCode": "320100",
     "latitude": "32.060300", "longitude": "118.796900"},
    {"cityNameZh": "上海", "cityNameEn": "Shanghai", "gbCityCode": "310100",
     "latitude": "31.230400", "longitude": "121.473700"},
    {"cityNameZh": "深圳", "cityNameEn": "Shenzhen", "gbCityCode": "440300",
     "latitude": "22.543100", "longitude": "114.057900"},
    {"cityNameZh": "苏州", "cityNameEn": "Suzhou", "gbCityCode": "320500",
     "latitude": "31.299000", "longitude": "120.585300"},
]


def _store(code: str, name: str, city: str, gb: str, address: str, phone: str | None,
           lat: str, lng: str, start: str = "07:00", end: str = "22:00",
           open_now: bool = True) -> dict[str, Any]:
    return {
        "storecode": code,
        "storename": name,
        "cityname": city,
        "gbcitycode": gb,
        "address": address,
        "phone": phone,
        "starttime": start,
        "endtime": end,
        "bookingMerge": {"boolOpenTime": open_now, "bookingTime": 15},
        "lat": lat,
        "lng": lng,
    }


STORES: list[dict[str, Any]] = [
    _store("SH0101", "南京东路店", "上海", "310100", "黄浦区南京东路300号", "021-63511234",
           "31.238100", "121.480300"),
    _store("SH0102", "人民广场店", "上海", "310100", "黄浦区西藏中路268号来福士广场B1",
           "021-63401122", "31.232200", "121.475600", "08:00", "23:00"),
    _store("SH0215", "世纪大道店", "上海", "310100", "浦东新区世纪大道100号B1层", "",
           "31.235900", "121.506100", "09:00", "21:30", open_now=False),
    _store("BJ0301", "中关村店", "北京", "110100", "海淀区中关村大街19号", "010-62561234",
           "39.983600", "116.315600"),
    _store("BJ0302", "西单店", "北京", "110100", "西城区西单北大街176号", None,
           "39.910700", "116.373900"),
    _store("GZ0501", "天河城店", "广州", "440100", "天河区天河路208号天河城3楼", "020-85591234",
           "23.132300", "113.322500"),
    _store("SZ0601", "海岸城店", "深圳", "440300", "南山区文心五路33号海岸城2楼", "0755-86121234",
           "22.516900", "113.936300"),
    _store("HZ0701", "湖滨店", "杭州", "330100", "上城区湖滨路18号", "0571-87001234",
           "30.258400", "120.163100"),
    _store("QG1298", "王家港大润发", "苏州", "320500", "长江西路345号城发悦邻广场负一层大润发超市",
           "0512-58671298", "31.875400", "120.555400", "08:30", "21:00"),
    _store("SU0801", "观前街店", "苏州", "320500", "姑苏区观前街1号", "0512-65121234",
           "31.311900", "120.622800"),
]


def _dish(link_id: str, name: str, desc: str, price: int | str, on_sale: bool = True) -> dict:
    return {
        "linkId": link_id,
        "saleFlag": "Y" if on_sale else "N",
        "nameCn": name,
        "nameEn": "",
        "descCn": desc,
        "imageUrl": f"/upload/menu/{link_id}.png",
        "price": price,
    }


MENU: list[dict[str, Any]] = [
    {
        "classId": "10",
        "className": "超值套餐",
        "menuList": [
            _dish("9001", "香辣鸡腿堡套餐", "香辣鸡腿堡+中薯条+中可乐", 3650),
            _dish("9002", "双层牛肉堡套餐", "双层牛肉堡+中薯条+中可乐", 4150),
        ],
    },
    {
        "classId": "20",
        "className": "汉堡",
        "childClassList": [
            {
                "classId": "21",
                "className": "鸡肉汉堡",
                "menuList": [
                    _dish("1001", "香辣鸡腿堡", "整块鸡腿肉，香辣酥脆", 2150),
                    _dish("1002", "劲脆鸡排堡", "厚切鸡排，外酥里嫩", "1990"),
                ],
            },
            {
                "classId": "22",
                "className": "牛肉汉堡",
                "menuList": [
                    _dish("1101", "双层牛肉堡", "两块纯牛肉饼配芝士", 2690),
                    _dish("1102", "安格斯厚牛堡", "季节限定", 3290, on_sale=False),
                ],
            },
        ],
    },
    {
        "classId": "30",
        "className": "小食饮品",
        "menuList": [
            _dish("2001", "中薯条", "现炸薯条", 1150),
            _dish("2002", "黄金鸡块", "5块", 1290),
            _dish("3001", "中杯可乐", "冰爽可乐", 990),
            _dish("3002", "热豆浆", "现磨豆浆", "800"),
        ],
    },
]


def cities() -> list[dict[str, Any]]:
    return copy.deepcopy(CITIES)


def stores() -> list[dict[str, Any]]:
    return copy.deepcopy(STORES)


def menu() -> list[dict[str, Any]]:
    return copy.deepcopy(MENU)
