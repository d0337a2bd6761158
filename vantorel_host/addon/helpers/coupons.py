"""Coupon batches: codes nobody can guess, issued for one dish with its validity dates."""

from __future__ import annotations

import csv
import datetime
import io
import secrets
from typing import Any

from vantorel_host.addon import clock
from vantorel_host.web.orm import Environment

# No 0/O, 1/I/L: codes are read aloud and typed from paper.
CODE_ALPHABET = "23456789ABCDEFGHJKMNPQRSTUVWXYZ"
CODE_LENGTH = 12  # 31**12 ≈ 7.9e17: guessing one of a million live codes takes ~1e12 tries
MAX_BATCH = 10_000


class CouponBatchError(ValueError):
    """A batch that cannot be issued as asked."""


def coupon_in_validity(coupon: Any) -> bool:
    """Whether ``coupon`` may pay today (the shop's day): from its first through its last day
    of validity; a date left empty bounds nothing on its side."""
    today = clock.shop_today()
    start, end = coupon.start_date, coupon.end_date
    return not (start and start > today) and not (end and end < today)


def new_code() -> str:
    return "".join(secrets.choice(CODE_ALPHABET) for _ in range(CODE_LENGTH))


def issue_batch(
    env: Environment,
    product_id: int,
    count: int,
    start: datetime.date | None = None,
    end: datetime.date | None = None,
    batch: str | None = None,
) -> Any:
    """Create ``count`` coupons for a product, unused ("draft"), under one batch name."""
    if not 1 <= count <= MAX_BATCH:
        raise CouponBatchError(f"数量须在 1 到 {MAX_BATCH} 之间")
    if start and end and end < start:
        raise CouponBatchError("结束日期早于开始日期")
    product = env["tuk.product"].sudo().browse(product_id).exists()
    if not product:
        raise CouponBatchError(f"商品 {product_id} 不存在")
    batch = batch or f"B{env.cr.now():%Y%m%d%H%M%S}{secrets.token_hex(2).upper()}"
    coupons = env["tuk.coupon"].sudo()
    codes: set[str] = set()
    while len(codes) < count:
        codes.add(new_code())
    taken = coupons.search([("code", "in", sorted(codes))])
    if taken:  # astronomically unlikely; draw again rather than fail the batch
        codes -= set(taken.mapped("code"))
        while len(codes) < count:
            codes.add(new_code())
    return coupons.create(
        [
            {
                "name": product.name,
                "code": code,
                "state": "draft",
                "product_id": product.id,
                "start_date": start,
                "end_date": end,
                "batch": batch,
            }
            for code in sorted(codes)
        ]
    )


# Characters that make a spreadsheet read a cell as a formula (CSV injection).
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def _cell(text: str) -> str:
    """Text a spreadsheet shows as text: a leading formula character is quoted."""
    return "'" + text if text.startswith(FORMULA_STARTS) else text


def batch_csv(coupons: Any) -> str:
    """The codes of a batch as CSV, one coupon a row; names from the menu are quoted where
    a spreadsheet would take them for a formula."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["code", "product_id", "product", "start_date", "end_date", "batch"])
    for coupon in coupons:
        writer.writerow(
            [
                coupon.code,
                coupon.product_id.id,
                _cell(coupon.product_id.name or ""),
                coupon.start_date or "",
                coupon.end_date or "",
                _cell(coupon.batch or ""),
            ]
        )
    return out.getvalue()
