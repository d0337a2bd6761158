"""Automatic ordering: submitting paid units to the ordering service and the relay, and
taking over the units that could not be ordered (refund, or the coupon back to its owner)."""

from __future__ import annotations

import datetime
import json
import logging
from typing import Any

import pytz

from vantorel_host.addon import clock, services
from vantorel_host.addon.clients import ServiceError, ServiceRefused, ServiceUnavailable
from vantorel_host.addon.helpers.logs import create_api_log
from vantorel_host.addon.helpers.money import fen_of
from vantorel_host.addon.helpers.refunds import lock_order, refundable_fen, start_refund
from vantorel_host.web import http
from vantorel_host.web.orm import TransactionConflict

_logger = logging.getLogger(__name__)

TAKE_AWAY = "1"


def _local_now() -> str:
    return datetime.datetime.now(pytz.utc).astimezone(clock.SHOP_TZ).strftime("%Y-%m-%d %H:%M:%S")


def _order_detail(order: Any) -> str:
    detail = {
        "storename": order.store_name or "",
        "storeaddr": order.store_address or "",
        "storetel": order.store_phone or "",
        "storecode": order.store_code or "",
        "pickupmethod": 2 if order.type == TAKE_AWAY else 1,
        "ordermono": order.name or "",
        "booking": "",
    }
    return json.dumps(detail)


def _order_job(order: Any, line: Any) -> str:
    """Place one unit at the ordering service; the job id under which the relay takes it."""
    product = line.product_id
    settings = services.settings_of(order.env)
    return services.ordering(settings).auto_order(
        userid=int(settings.ordering_user_id),
        productid=product.id,
        orderno=f"{order.name}-{line.id}",
        sku=product.name or "",
        skuid=product.link_id or "",
        num=1,
        price=fen_of(line.unit_price),
        indate=_local_now(),
    )


def _hand_to_relay(order: Any, line: Any, job: str) -> None:
    """Hand the unit's order detail to the relay, which then orders the meal."""
    mutildata = json.dumps(
        [{"id": 0, "data": [1], "ismutil": 1 if line.product_id.is_multiple else 0, "couponidx": 0}]
    )
    relay = services.relay(services.settings_of(order.env))
    code = relay.update_order_detail(job, mutildata, _order_detail(order))
    if code != 0:
        raise ServiceRefused("relay", code, "order detail refused")


def create_tuk_order(sale_order_id: Any) -> None:
    """Submit every unit of the order not yet submitted; each is left "wait" with its job id.

    A unit whose submission fails, for whatever reason, is handed to :func:`order_fail_push`
    (refund, or its coupon back). A unit whose outcome is unknown, because the relay gave no
    answer in time or dropped the connection after it may have received the detail, stays
    "wait" with its job id: the relay's result decides, as for any unit it took.
    """
    order = sale_order_id
    for line in order.line_ids:
        if line.detail_state:
            continue  # submitted before, or cancelled
        job = None
        try:
            job = _order_job(order, line)
            _hand_to_relay(order, line, job)
        except TransactionConflict:
            raise
        except ServiceUnavailable as error:
            create_api_log(log_title="自动下单失败", log_role="卡券", log=error)
            if job and error.maybe_received:
                line.write({"detail_state": "wait", "uuid": job})
            else:
                order_fail_push(rec=line, sale_order_id=order)
            continue
        except Exception as error:
            if not isinstance(error, ServiceError):
                _logger.exception("submission of %s unit %s failed", order.name, line.id)
            create_api_log(log_title="自动下单失败", log_role="卡券", log=error)
            order_fail_push(rec=line, sale_order_id=order)
            continue
        line.write({"detail_state": "wait", "uuid": job})


def order_fail_push(rec: Any = None, sale_order_id: Any = None) -> None:
    """Take over a unit that could not be ordered: it becomes "fail", once.

    Its coupon goes back to the owner's wallet, or its paid price is refunded through WeChat
    Pay under a new refund order. A unit already "fail" is left alone, so nothing is ever
    refunded or returned twice.
    """
    line, order = rec, sale_order_id
    if not line or line.detail_state == "fail":
        return
    line.detail_state = "fail"
    if line.coupon_ids:
        line.coupon_ids.write({"state": "exchange"})
        create_api_log(log_title="下单失败退回兑换券", log_role="卡券", log=line.coupon_ids.ids)
        return
    if not order.is_paid:
        return
    lock_order(order)
    amount = min(fen_of(line.unit_price), refundable_fen(order))
    if amount <= 0:
        return
    refund, result = start_refund(order, amount, line=line)
    create_api_log(log_title="下单失败退款", log_role="微信", log=result)


def get_error_message(line: Any) -> str:
    """What the front end shows beside a unit: why it failed and what became of its price."""
    if line.detail_state != "fail":
        return ""
    if line.coupon_ids:
        return "下单失败，兑换券已退回"
    if line.refund_id:
        return {"done": "下单失败，已退款", "fail": "下单失败，退款未成功"}.get(
            line.refund_id.state, "下单失败，退款处理中"
        )
    return "下单失败"


def tuk_login(payload: dict[str, Any]) -> dict[str, Any]:
    """Log an ordering-service account in again; the payload with the new token.

    The account is the payload's own (``ticket`` and ``deviceid``, as a menu request carries
    them), else the first effective one. The token is also stored as the configuration
    parameter "token" for later requests. An account whose credentials the service refuses
    is marked not effective, with the time, so that the menu tries it again only after the
    retry delay; a service that does not answer leaves it as it is.
    """
    env = http.request.env
    accounts = env["account.config"].sudo()
    if payload.get("ticket"):
        account = accounts.search([("ticket", "=", payload["ticket"])], limit=1)
        ticket, deviceid = payload["ticket"], payload.get("deviceid") or ""
    else:
        account = accounts.search([("effective", "=", True)], limit=1)
        if not account:
            raise RuntimeError("no effective ordering-service account to log in with")
        ticket, deviceid = account.ticket or "", account.deviceid or ""
    try:
        token = services.ordering(services.settings_of(env)).login(ticket, deviceid)
    except ServiceRefused as error:
        if account:
            _logger.warning(
                "ordering account %s refused, not tried for a while: %s", account.id, error.reason
            )
            account.write(
                {
                    "effective": False,
                    "retired_at": clock.now(),
                }
            )
        raise
    env["ir.config_parameter"].sudo().set_param("token", token)
    return {**payload, "token": token}
