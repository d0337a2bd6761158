"""The pick-up notice: a WeChat template message telling the user their pick code."""

from __future__ import annotations

from typing import Any

from vantorel_host.addon import services
from vantorel_host.addon.clients import ServiceError
from vantorel_host.addon.helpers.logs import create_api_log
from vantorel_host.addon.helpers.wechat_token import call_with_access_token
from vantorel_host.web import http

FIRST_LINE = "尊敬的用户，您的美食下单完成，请前往餐厅出示取餐码取餐。"


def post_pick_message(
    openid: str = "",
    store_name: str = "",
    out_trade_no: str = "",
    pick_code: str = "",
    pick_type: str = "",
    create_date: str = "",
    phone: str = "",
) -> dict[str, Any]:
    """Send the notice; returns WeChat's reply, or an error object when it could not be sent.

    A notice that cannot be sent is logged and never fails the caller: the pick codes are
    already recorded and shown in the order.
    """
    env = http.request.env
    settings = services.settings_of(env)
    app = env["api.config"].sudo().search([("name", "=", "wxapi")], limit=1)
    message = {
        "touser": openid,
        "template_id": settings.pick_template_id,
        "url": "",
        "data": {
            "first": {"value": FIRST_LINE},
            "keyword1": {"value": store_name or ""},
            "keyword2": {"value": out_trade_no or ""},
            "keyword3": {"value": str(pick_code).replace("'", "")},
            "keyword4": {"value": pick_type or ""},
            "keyword5": {"value": create_date or ""},
            "remark": {"value": f"预留手机尾号：{phone}" if phone else ""},
        },
    }
    try:
        wechat = services.wechat(settings)
        reply = call_with_access_token(
            http.request.env,
            app.app_id or "",
            app.secret or "",
            lambda token: wechat.send_template_message(token, message),
        )
    except ServiceError as error:
        create_api_log(log_title="发送取餐通知失败", log_role="微信", log=error)
        return {"errcode": -1, "errmsg": str(error)}
    create_api_log(log_title="发送取餐通知", log_role="微信", log=reply)
    return reply
