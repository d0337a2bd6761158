"""TukController over HTTP: the menu of a store, and the synchronisation of the local products."""

from __future__ import annotations

import datetime
import json
from typing import Any

import pytest

from vantorel_host import demo_data as demo

GET_MENU = "/TUKCore.asmx/TUKAPI_GetMenu"
LOGIN = "/TUKCore.asmx/TUK_Login"
STORE = "SH0101"
MENU_FORM = {"date": "2025-03-14", "storecode": STORE}
EMPTY_MENU = json.dumps({"code": 200, "message": "获取菜单信息成功", "data": []}).encode()


def dish(link_id: Any, sale_flag: Any = "Y", **extra: Any) -> dict[str, Any]:
    item = {
        "linkId": link_id,
        "saleFlag": sale_flag,
        "nameCn": "菜" + str(link_id),
        "descCn": "说明" + str(link_id),
        "imageUrl": f"/upload/menu/{link_id}.png",
        "price": 1000,
    }
    item.update(extra)
    return {key: value for key, value in item.items() if value is not None}


# On sale: 1001, 1002 (sub-classes), 2001, " 2004", 3001. Not on sale: 5001 (a menuList beside
# sub-classes), 2002 (flag "N"), 2003 (no flag), 1102.
SERVICE_MENU = [
    {
        "className": "汉堡",
        "childClassList": [
            {"className": "鸡肉", "menuList": [dish("1001"), dish("1002")]},
            {"className": "牛肉", "menuList": [dish("1102", "N")]},
        ],
        "menuList": [dish("5001")],
    },
    {
        "className": "小食",
        "menuList": [dish("2001"), dish("2002", "N"), dish("2003", None), dish(" 2004")],
    },
    {"className": "饮品", "menuList": [dish("3001")]},
    {"className": "空类"},
]


def log_in(shop: Any, accounts: int = 2) -> str:
    token = shop.sims.ordering.app.issue_token()
    with shop.env() as env:
        env["ir.config_parameter"].sudo().set_param("token", token)
        for ticket, deviceid in demo.ORDERING_ACCOUNTS[:accounts]:
            env["account.config"].sudo().create(
                {"name": ticket, "effective": True, "ticket": ticket, "deviceid": deviceid}
            )
    return token


def effective_accounts(shop: Any) -> list[tuple[str, bool]]:
    with shop.env() as env:
        accounts = env["account.config"].sudo().search([], order="id")
        return [(a.ticket, a.effective) for a in accounts]


def product_entry(product: dict[str, Any]) -> dict[str, Any]:
    return {
        "num": 0,
        "product_id": product["id"],
        "link_id": product["id"],
        "coupon_id": [],
        "type": "2",
        "name": product["name"],
        "remark": product.get("remark", False),
        "unit_price": product.get("unit_price", 0.0),
        "image": product.get("image", False),
    }


class Catalogue:
    """Local categories and products, created in one committed transaction."""

    def __init__(self, shop: Any) -> None:
        self.shop = shop
        self.products: dict[str, dict[str, Any]] = {}

    def category(self, number: int, name: str) -> int:
        with self.shop.env() as env:
            return (
                env["tuk.product.type"]
                .sudo()
                .create({"number": number, "name": name, "image": f"https://img.test/{name}.png"})
                .id
            )

    def product(self, key: str, category: int | None, link_id: str | None, **vals: Any) -> dict:
        values = {"name": key, "type_id": category or False, "link_id": link_id or False, **vals}
        with self.shop.env() as env:
            record = env["tuk.product"].sudo().create(values)
            self.products[key] = {"id": record.id, **values}
        return self.products[key]

    def combo(self, key: str, category: int, components: list[str], **vals: Any) -> dict:
        combo = self.product(key, category, "9001", is_multiple=True, **vals)
        with self.shop.env() as env:
            for component in components:
                env["tuk.product.line"].sudo().create(
                    {"parent_product_id": combo["id"], "product_id": self.products[component]["id"]}
                )
        return combo


def add_cola(shop: Any) -> None:
    catalogue = Catalogue(shop)
    catalogue.product("可乐", catalogue.category(1, "饮品"), "3001")


def listed_names(reply: dict[str, Any]) -> list[str]:
    names = []
    for category in reply["data"]:
        for child in category["children"]:
            names.append(child["name"])
            names.extend(grandchild["name"] for grandchild in child.get("grandchild", []))
    return names


# -- the listing --------------------------------------------------------------------------------


def test_menu_reply_groups_available_products_by_category_number(shop: Any) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, SERVICE_MENU)
    catalogue = Catalogue(shop)
    burgers = catalogue.category(5, "汉堡")
    drinks = catalogue.category(1, "饮品")
    sides = catalogue.category(5, "小食")  # same number as burgers: keeps the grouping order
    empty = catalogue.category(0, "季节限定")
    burger = catalogue.product(
        "香辣鸡腿堡",
        burgers,
        "1001",
        unit_price=21.5,
        remark="整块鸡腿肉",
        image="https://img.test/1001.png",
    )
    fries = catalogue.product("中薯条", sides, "2001", unit_price=11.5)
    nuggets = catalogue.product("黄金鸡块", sides, " 2004", unit_price=12.9)
    cola = catalogue.product("中杯可乐", drinks, "3001", unit_price=9.9)
    chicken = catalogue.product("劲脆鸡排堡", sides, "1002", unit_price=19.9)
    catalogue.product("安格斯厚牛堡", burgers, "1102")
    catalogue.product("限定甜品", empty, "2002")
    catalogue.product("未分类", None, "1001")
    combo = catalogue.combo(
        "超值套餐",
        burgers,
        ["中薯条", "黄金鸡块", "安格斯厚牛堡"],
        unit_price=36.5,
        remark="三选一",
    )

    reply = shop.post("/api/post_menu_list", data=MENU_FORM)

    def single(product: dict) -> dict:
        return {**product_entry(product), "is_multiple": False}

    def category(number: int, name: str, children: list) -> dict:
        return {
            "number": number,
            "name": name,
            "icon": f"https://img.test/{name}.png",
            "children": children,
        }

    combo_entry = {
        **product_entry(combo),
        "grandchild": [product_entry(fries), product_entry(nuggets)],
        "is_multiple": True,
    }
    expected = [
        category(1, "饮品", [single(cola)]),
        category(5, "汉堡", [single(burger), combo_entry]),
        # equal numbers keep the grouping order; combo components are listed only in combos
        category(5, "小食", [single(chicken)]),
    ]
    assert (
        reply.content
        == json.dumps({"code": 200, "message": "获取菜单信息成功", "data": expected}).encode()
    )
    assert [(e["title"], e["role"]) for e in shop.logs() if "菜单" in e["title"]] == [
        ("查询菜单开始", "卡券"),
        ("获取菜单信息", "卡卷后台获取菜单"),
        ("查询菜单结束", "卡券"),
    ]


def test_availability_needs_every_link_id_of_a_product_on_sale(shop: Any) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, SERVICE_MENU)
    catalogue = Catalogue(shop)
    category = catalogue.category(1, "全部")
    cases = {
        "1001": True,
        "1001,1002": True,
        "1001，1002": True,
        "2001，1001,3001": True,
        "1001, 2004": True,  # " 2004" itself is an on-sale link id
        "1001, 1002": False,  # " 1002" is not
        "1001,2002": False,
        "5001": False,  # only sub-classes count beside a class's own menuList
        "2002": False,
        "2003": False,  # no sale flag
        "1001,": False,
        "9999": False,
    }
    for link_id in cases:
        catalogue.product(link_id, category, link_id)
    catalogue.product("无链接", category, None)

    reply = shop.call("/api/post_menu_list", data=MENU_FORM)

    assert listed_names(reply) == [link_id for link_id, available in cases.items() if available]


def test_a_combo_lists_only_its_available_components(shop: Any) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, SERVICE_MENU)
    catalogue = Catalogue(shop)
    meals = catalogue.category(1, "套餐")
    sides = catalogue.category(2, "小食")
    catalogue.product("薯条", sides, "2001")
    catalogue.product("鸡块", sides, "2002")
    catalogue.product("豆浆", sides, "2003")
    catalogue.product("可乐", sides, "3001")
    catalogue.combo("单选套餐", meals, ["鸡块", "薯条", "豆浆"])
    catalogue.combo("售罄套餐", meals, ["鸡块", "可乐"])
    catalogue.combo("无货套餐", meals, ["豆浆"])

    reply = shop.call("/api/post_menu_list", data=MENU_FORM)

    # Components are never listed on their own, even when their combo is not listed.
    assert [c["name"] for c in reply["data"]] == ["套餐"]
    combos = reply["data"][0]["children"]
    assert [(c["name"], [g["name"] for g in c["grandchild"]]) for c in combos] == [
        ("单选套餐", ["薯条"]),
        ("售罄套餐", ["可乐"]),
    ]


def test_the_listing_writes_a_diagnostic_line_per_product_walked(shop: Any, capfd: Any) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, SERVICE_MENU)
    catalogue = Catalogue(shop)
    sides = catalogue.category(1, "小食")
    fries = catalogue.product("薯条", sides, "2001，1001")
    plain = catalogue.product("白饭", sides, None)
    combo = catalogue.combo("套餐", sides, ["薯条"])
    catalogue.product("未分类", None, "3001")  # no category: not walked
    capfd.readouterr()

    shop.call("/api/post_menu_list", data=MENU_FORM)

    lines = [line for line in capfd.readouterr().out.splitlines() if line.startswith("menu ")]
    assert lines == [
        f"menu product {fries['id']} 2001，1001 False",
        f"menu product {plain['id']} False False",
        f"menu product {combo['id']} 9001 True",
    ]


# -- the accounts tried -----------------------------------------------------------------------


def test_no_effective_account_calls_no_service(shop: Any) -> None:
    with shop.env() as env:
        env["account.config"].sudo().create({"ticket": "T", "deviceid": "D", "effective": False})
        env["tuk.product"].sudo().create({"name": "可乐", "link_id": "3001"})

    reply = shop.post("/api/post_menu_list", data=MENU_FORM)

    assert reply.content == EMPTY_MENU
    assert shop.sims.ordering.app.received == []


def test_an_account_whose_credentials_are_refused_waits_out_the_retry_delay(
    shop: Any, clock: Any
) -> None:
    now = datetime.datetime.now(datetime.UTC).replace(tzinfo=None)
    clock.set(now)
    log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_menu(STORE, SERVICE_MENU)
    ordering.expire_tokens()
    (first, _), (second, _) = demo.ORDERING_ACCOUNTS
    with shop.env() as env:  # the service no longer knows the first account's device
        env["account.config"].search([("ticket", "=", first)]).deviceid = "DEV-gone"
    add_cola(shop)

    assert listed_names(shop.call("/api/post_menu_list", data=MENU_FORM)) == ["可乐"]
    assert effective_accounts(shop) == [(first, False), (second, True)]
    assert [r.json["ticket"] for r in ordering.requests_to(LOGIN)] == [first, second]

    # Within the delay the refused account is not tried; after it, it is, and it is effective
    # again once the service takes it.
    ordering.received.clear()
    shop.call("/api/post_menu_list", data=MENU_FORM)
    assert [r.json["ticket"] for r in ordering.requests_to(GET_MENU)] == [second]
    with shop.env() as env:
        env["account.config"].search([("ticket", "=", first)]).deviceid = demo.ORDERING_ACCOUNTS[0][
            1
        ]
    clock.set(now + datetime.timedelta(seconds=601))
    ordering.received.clear()
    assert listed_names(shop.call("/api/post_menu_list", data=MENU_FORM)) == ["可乐"]
    assert [r.json["ticket"] for r in ordering.requests_to(GET_MENU)] == [first]
    assert effective_accounts(shop) == [(first, True), (second, True)]


@pytest.mark.parametrize(
    "reply",
    [
        {"d": {"code": 1, "msg": "门店不存在", "data": ""}},  # another code: next account
        {"d": {"code": 0, "msg": "", "data": "<html>"}},  # unreadable menu: logged, next account
        {"d": {"msg": "no code"}},
        {"Message": "账号已停用"},  # not the service's envelope: an outage, not a refusal
    ],
)
def test_a_failing_account_stays_effective_and_the_next_one_is_tried(
    shop: Any, reply: dict
) -> None:
    token = log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_menu(STORE, SERVICE_MENU)
    ordering.set_error_reply(GET_MENU, 200, reply, times=1)
    add_cola(shop)

    listing = shop.call("/api/post_menu_list", data=MENU_FORM)

    assert listed_names(listing) == ["可乐"]
    calls = ordering.requests_to(GET_MENU)
    assert [c.json["token"] for c in calls] == [token, token]
    assert [c.json["ticket"] for c in calls] == [t for t, _ in demo.ORDERING_ACCOUNTS]
    assert all(effective for _, effective in effective_accounts(shop))
    assert ordering.requests_to(LOGIN) == []


def test_an_expired_token_is_renewed_and_the_repeat_menu_used(shop: Any) -> None:
    old = log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_menu(STORE, SERVICE_MENU)
    ordering.expire_tokens()
    add_cola(shop)

    reply = shop.call("/api/post_menu_list", data=MENU_FORM)

    assert listed_names(reply) == ["可乐"]
    calls = ordering.requests_to(GET_MENU)
    first_ticket = demo.ORDERING_ACCOUNTS[0][0]
    assert [c.json["ticket"] for c in calls] == [first_ticket, first_ticket]
    assert calls[0].json["token"] == old != calls[1].json["token"]
    assert len(ordering.requests_to(LOGIN)) == 1


def test_a_repeat_after_relogin_with_another_code_goes_on_to_the_next_account(
    shop: Any,
) -> None:
    log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.expire_tokens()

    # An unknown store: each account's repeat is refused with code 1, so no menu is taken.
    reply = shop.post("/api/post_menu_list", data={**MENU_FORM, "storecode": "NOPE"})

    assert reply.content == EMPTY_MENU
    assert len(ordering.requests_to(GET_MENU)) == 4
    assert len(ordering.requests_to(LOGIN)) == 2
    assert all(effective for _, effective in effective_accounts(shop))


def test_menu_service_unreachable_answers_an_empty_menu_and_retires_no_account(
    shop: Any, caplog: Any
) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_error_reply(GET_MENU, 502, "Bad Gateway")
    with caplog.at_level("WARNING", logger="vantorel_host.addon.outbound"):
        reply = shop.post("/api/post_menu_list", data=MENU_FORM)
    assert reply.content == EMPTY_MENU
    assert all(effective for _, effective in effective_accounts(shop))
    # Each failed call is logged once, with the service, the operation and the reason.
    failures = [r.getMessage() for r in caplog.records if r.name.endswith("outbound")]
    assert failures == [
        "outside call failed: service=ordering service "
        "operation=POST /TUKCore.asmx/TUKAPI_GetMenu reason=HTTP 502"
    ] * 2


# -- synchronisation of the local products -----------------------------------------------------


SYNC_MENU = [
    {
        "className": "小食",
        "menuList": [
            dish("3001", nameCn="中杯可乐", descCn="冰爽", price=990),
            dish("3001", nameCn="大杯可乐", price=1290),  # a later entry of the same link id
            dish("2001", "N", nameCn="中薯条", price="1150", imageUrl=None),
            dish("2002", nameCn="黄金鸡块", price=1290.7, descCn=None),
        ],
    },
    {
        "className": "汉堡",
        "childClassList": [{"className": "鸡肉", "menuList": [dish("1001")]}],
        "menuList": [dish("1002", nameCn="劲脆鸡排堡", price=1990)],
    },
]


def local_products(shop: Any) -> list[dict[str, Any]]:
    with shop.env() as env:
        products = env["tuk.product"].sudo().search([], order="id")
        return [
            {
                "name": p.name,
                "link_id": p.link_id,
                "image": p.image,
                "unit_price": p.unit_price,
                "remark": p.remark,
                "type": p.type_id.id,
                "is_multiple": p.is_multiple,
            }
            for p in products
        ]


def test_synchronisation_creates_one_product_per_new_link_id(shop: Any) -> None:
    token = log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_menu(STORE, SYNC_MENU)
    prefix = shop.settings.menu_image_prefix

    reply = shop.post("/api/post_local_menu_list", data=MENU_FORM)

    assert reply.content == json.dumps({"code": 200, "message": "同步菜单信息成功"}).encode()
    (sent,) = ordering.requests_to(GET_MENU)
    assert list(sent.json.items()) == [
        ("token", token),
        ("date", "2025-03-14"),
        ("storecode", STORE),
        ("linkid", ""),
    ]

    def made(name: str, link_id: str, image: str, price: float, remark: Any) -> dict:
        return {
            "name": name,
            "link_id": link_id,
            "image": image,
            "unit_price": price,
            "remark": remark,
            "type": False,
            "is_multiple": False,
        }

    expected = [
        made("中杯可乐", "3001", prefix + "/upload/menu/3001.png", 9.9, "冰爽"),
        made("中薯条", "2001", prefix, 11.5, "说明2001"),
        made("黄金鸡块", "2002", prefix + "/upload/menu/2002.png", 12.9, ""),
        made("劲脆鸡排堡", "1002", prefix + "/upload/menu/1002.png", 19.9, "说明1002"),
    ]
    assert local_products(shop) == expected

    # A second synchronisation adds nothing and keeps what staff changed.
    with shop.env() as env:
        cola = env["tuk.product"].sudo().search([("link_id", "=", "3001")])
        cola.write({"name": "可口可乐", "unit_price": 8.0})
    expected[0].update(name="可口可乐", unit_price=8.0)
    shop.call("/api/post_local_menu_list", data=MENU_FORM)
    assert local_products(shop) == expected


def test_synchronisation_skips_link_ids_that_a_product_already_carries(shop: Any) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, SYNC_MENU)
    with shop.env() as env:
        env["tuk.product"].sudo().create({"name": "可乐鸡块", "link_id": "3001，2002"})

    shop.call("/api/post_local_menu_list", data=MENU_FORM)

    assert [p["link_id"] for p in local_products(shop)] == ["3001，2002", "2001", "1002"]


def test_synchronisation_renews_an_expired_token_once(shop: Any) -> None:
    log_in(shop)
    ordering = shop.sims.ordering.app
    ordering.set_menu(STORE, SYNC_MENU)
    ordering.expire_tokens()

    shop.call("/api/post_local_menu_list", data=MENU_FORM)

    assert len(ordering.requests_to(GET_MENU)) == 2
    assert len(ordering.requests_to(LOGIN)) == 1
    assert len(local_products(shop)) == 4


@pytest.mark.parametrize(
    "menu",
    [
        [{"menuList": [dish("3001", price=990), dish("3002", price="9.90")]}],
        [{"menuList": [dish("3001", price=990), dish("3002", price=None)]}],
    ],
)
def test_a_price_that_is_not_whole_fen_creates_nothing(shop: Any, menu: list) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_menu(STORE, menu)
    reply = shop.call("/api/post_local_menu_list", data=MENU_FORM)
    assert reply == {"code": 400, "message": "同步菜单信息失败"}
    assert local_products(shop) == []


@pytest.mark.parametrize(
    ("status", "reply"),
    [
        (200, {"d": {"code": 1, "msg": "门店不存在", "data": ""}}),  # refused: no menu text
        (200, {"Message": "服务器内部错误"}),  # not the service's envelope
        (502, "Bad Gateway"),  # not JSON
    ],
)
def test_synchronisation_the_service_does_not_serve_answers_failure_and_creates_nothing(
    shop: Any, status: int, reply: Any
) -> None:
    log_in(shop)
    shop.sims.ordering.app.set_error_reply(GET_MENU, status, reply)
    answer = shop.call("/api/post_local_menu_list", data=MENU_FORM)
    assert answer == {"code": 400, "message": "同步菜单信息失败"}
    assert local_products(shop) == []
    assert [entry["title"] for entry in shop.logs()] == ["同步菜单信息"]
