"""Checks of an order request before anything is written: fields, bounds, prices.

Prices are the server's: a paid unit is charged its product's ``unit_price``, read here, never
the price the front end sends. A request whose price for a paid unit is not the current one
is refused with the current prices, so that the front end can show them; the request writes
nothing.
"""

from __future__ import annotations

import math
from typing import Any, TypeGuard

from vantorel_host.addon import services
from vantorel_host.addon.helpers.money import fen_of, yuan_of
from vantorel_host.web import http

PRICE_CHANGED = "商品价格已变更"
MAX_ITEMS = 50  # dishes in one order; each may count up to the per-item maximum of units
PRICE_TOLERANCE = 0.005  # half a fen


def _is_int(value: Any) -> TypeGuard[int]:
    return isinstance(value, int) and not isinstance(value, bool)


def _is_number(value: Any) -> bool:
    return isinstance(value, int | float) and not isinstance(value, bool) and math.isfinite(value)


def _refusal(field: str, reason: str) -> dict[str, Any]:
    return {"code": 400, "message": f"参数错误：{field} {reason}"}


def sale_price(product: Any) -> float:
    """The price a paid unit of ``product`` is charged, in yuan, to the fen."""
    return yuan_of(fen_of(product.unit_price))


def check_order_request(body: Any, coupon_only: bool = False) -> dict[str, Any] | None:
    """The refusal of an order request (``code`` 400, a message naming the field), or None.

    Checked: the body is an object whose ``phone`` (when given) is text and whose ``data`` is
    a list of at most MAX_ITEMS items; each item has a ``coupon_id`` list of record ids, a
    ``product_id`` naming a product that can be ordered (it has a menu link id; a paid unit
    also needs a positive price), and a ``num`` from 0 to the per-item maximum. A paid unit's
    ``unit_price`` must be a number; when it is not the product's current price (more than
    half a fen apart) the refusal is "商品价格已变更" with the current prices under ``data``.
    Coupons themselves (owner, state, dish) are checked while the order is made.
    """
    if not isinstance(body, dict):
        return _refusal("body", "须为JSON对象")
    if "phone" in body and not isinstance(body["phone"], str):
        return _refusal("phone", "须为文本")
    items = body.get("data")
    if not isinstance(items, list) or not items:
        return _refusal("data", "须为非空的商品列表")
    if len(items) > MAX_ITEMS:
        return _refusal("data", f"最多 {MAX_ITEMS} 项")
    env = http.request.env
    max_units = services.settings_of(env).max_units_per_item
    products = env["tuk.product"].sudo()
    changed = False
    units = 0
    current: dict[int, float] = {}
    for index, item in enumerate(items):
        where = f"data[{index}]"
        if not isinstance(item, dict):
            return _refusal(where, "须为对象")
        coupon_ids = item.get("coupon_id", [])
        if not isinstance(coupon_ids, list) or not all(_is_int(c) for c in coupon_ids):
            return _refusal(f"{where}.coupon_id", "须为兑换券编号列表")
        if len(coupon_ids) > max_units:
            # each coupon is a unit; a longer list would only load the database
            return _refusal(f"{where}.coupon_id", f"最多 {max_units} 张兑换券")
        num = item.get("num")
        if not _is_int(num) or not 0 <= num <= max_units:
            return _refusal(f"{where}.num", f"须为 0 到 {max_units} 的整数")
        product_id = item.get("product_id")
        product = products.browse(product_id).exists() if _is_int(product_id) else products
        if not product or not product.link_id:
            return _refusal(f"{where}.product_id", "商品不存在或不可售")
        coupons = len(set(coupon_ids))
        if coupon_only:
            units += coupons if num else 0
        else:
            units += coupons + max(0, num - coupons)
        paid_units = 0 if coupon_only else num - coupons
        if paid_units <= 0:
            continue  # units all paid by coupons: the front end's price is not used
        if fen_of(product.unit_price) <= 0:
            return _refusal(f"{where}.product_id", "商品不存在或不可售")
        price = item.get("unit_price")
        if not _is_number(price):
            return _refusal(f"{where}.unit_price", "须为数字")
        current[product.id] = sale_price(product)
        if abs(price - product.unit_price) > PRICE_TOLERANCE:
            changed = True
    if not units:
        return _refusal("data", "没有可下单的商品")
    if changed:
        prices = [{"product_id": pid, "unit_price": price} for pid, price in current.items()]
        return {"code": 400, "message": PRICE_CHANGED, "data": prices}
    return None
