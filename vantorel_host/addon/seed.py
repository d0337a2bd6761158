"""Demo records: enough of a shop to walk the customer journey against the simulators.

The identities (WeChat app, ordering-service accounts) are the simulators' demo ones, so a
host seeded here and started by ``make run`` agrees with them.
"""

from __future__ import annotations

import datetime
from typing import Any

from vantorel_host import demo_data as demo

DEMO_TOKEN = "demo-token-lily"
COUPON_CODES = [f"DEMO{n:04d}" for n in range(1, 21)]

CATEGORIES = [
    # (number, name, products: (link_id, name, remark, yuan))
    (1, "超值套餐", [("9001", "香辣鸡腿堡套餐", "香辣鸡腿堡+中薯条+中可乐", 36.5),
                     ("9002", "双层牛肉堡套餐", "双层牛肉堡+中薯条+中可乐", 41.5)]),
    (2, "汉堡", [("1001", "香辣鸡腿堡", "整块鸡腿肉，香辣酥脆", 21.5),
                 ("1002", "劲脆鸡排堡", "厚切鸡排，外酥里嫩", 19.9),
                 ("1101", "双层牛肉堡", "两块纯牛肉饼配芝士", 26.9),
                 ("1102", "安格斯厚牛堡", "季节限定", 32.9)]),
    (3, "小食饮品", [("2001", "中薯条", "现炸薯条", 11.5),
                     ("2002", "黄金鸡块", "5块", 12.9),
                     ("3001", "中杯可乐", "冰爽可乐", 9.9),
                     ("3002", "热豆浆", "现磨豆浆", 8.0)]),
]
# A combo whose customer picks one of its components; they are not listed on their own.
COMBO = ("汉堡三选一", "1001,1002,1101", ["1001", "1002", "1101"])


def seed_demo(env: Any, image_prefix: str = "https://img.example.com") -> list[str]:
    """Create the demo records unless they exist; returns what was done, a line per item."""
    if env["api.config"].search([("name", "=", "wxapi")]):
        return ["demo records already present: nothing to do"]
    env["api.config"].create(
        {"name": "wxapi", "app_id": demo.WECHAT_APP_ID, "secret": demo.WECHAT_APP_SECRET}
    )
    env["keyword.config"].create(
        [
            {"name": "hot", "keyword": "汉堡，薯条，可乐，套餐"},
            {"name": "store", "keyword": "大润发，观前街，湖滨"},
        ]
    )
    env["account.config"].create(
        [
            {"name": f"account {n}", "effective": True, "ticket": ticket, "deviceid": device}
            for n, (ticket, device) in enumerate(demo.ORDERING_ACCOUNTS, start=1)
        ]
    )
    products = _seed_menu(env, image_prefix)
    _, openid, unionid, nickname = demo.WECHAT_USERS[1]
    user = env["tuk.user"].create(
        {
            "name": nickname,
            "openid": openid,
            "unionid": unionid,
            "token": DEMO_TOKEN,
            "phone": "13800138000",
        }
    )
    today = datetime.date.today()
    coupon_vals = [
        {
            "name": "香辣鸡腿堡兑换券",
            "code": code,
            "product_id": products["1001"].id,
            "start_date": today,
            "end_date": today + datetime.timedelta(days=90),
        }
        for code in COUPON_CODES
    ]
    env["tuk.coupon"].create(coupon_vals)
    return [
        f"WeChat app {demo.WECHAT_APP_ID}, {len(demo.ORDERING_ACCOUNTS)} ordering accounts",
        f"{len(products)} products in {len(CATEGORIES) + 1} categories",
        f"user {user.name} with token {DEMO_TOKEN}",
        f"{len(COUPON_CODES)} coupons to exchange: {COUPON_CODES[0]} .. {COUPON_CODES[-1]}",
    ]


def _seed_menu(env: Any, image_prefix: str) -> dict[str, Any]:
    products: dict[str, Any] = {}
    for number, name, items in CATEGORIES:
        category = env["tuk.product.type"].create(
            {"number": number, "name": name, "image": f"{image_prefix}/icons/{number}.png"}
        )
        for link_id, title, remark, price in items:
            products[link_id] = env["tuk.product"].create(
                {
                    "name": title,
                    "link_id": link_id,
                    "remark": remark,
                    "unit_price": price,
                    "image": f"{image_prefix}/upload/menu/{link_id}.png",
                    "type_id": category.id,
                }
            )
    title, link_ids, components = COMBO
    combo_type = env["tuk.product.type"].create({"number": 4, "name": "任选套餐"})
    combo = env["tuk.product"].create(
        {
            "name": title,
            "link_id": link_ids,
            "unit_price": 21.5,
            "is_multiple": True,
            "type_id": combo_type.id,
            "image": f"{image_prefix}/upload/menu/combo.png",
        }
    )
    env["tuk.product.line"].create(
        [{"parent_product_id": combo.id, "product_id": products[c].id} for c in components]
    )
    products[link_ids] = combo
    return products
