"""Settings kept as records: the WeChat app, the ordering accounts and the keyword texts.

Secrets can be replaced and are never shown: a form field left empty keeps the stored one.
"""

from __future__ import annotations

import werkzeug.wrappers

from vantorel_host.admin.context import AdminRequest, Refusal
from vantorel_host.admin.masking import mask
from vantorel_host.admin.routes import AdminRoute, form_action

WECHAT_APP = "wxapi"


def settings_page(req: AdminRequest) -> werkzeug.wrappers.Response:
    env = req.env
    return req.render(
        "settings.html",
        wechat=env["api.config"].sudo().search([("name", "=", WECHAT_APP)], limit=1),
        accounts=env["account.config"].sudo().search([], order="id"),
        keywords=env["keyword.config"].sudo().search([], order="name, id"),
        mask=mask,
    )


def save_wechat(req: AdminRequest) -> werkzeug.wrappers.Response:
    app_id = req.form.get("app_id", "").strip()
    secret = req.form.get("secret", "").strip()
    if not app_id:
        raise Refusal("请填写 AppID")
    configs = req.env["api.config"].sudo()
    record = configs.search([("name", "=", WECHAT_APP)], limit=1)
    vals = {"app_id": app_id}
    if secret:
        vals["secret"] = secret
    if record:
        record.write(vals)
    else:
        if not secret:
            raise Refusal("新建微信应用时请填写 AppSecret")
        configs.create({"name": WECHAT_APP, **vals})
    req.audit("后台: 修改微信应用", f"AppID {app_id}" + ("，已更换 AppSecret" if secret else ""))
    return req.redirect("/settings", notice="微信应用已保存")


def save_account(req: AdminRequest) -> werkzeug.wrappers.Response:
    form = req.form
    accounts = req.env["account.config"].sudo()
    vals = {
        "name": form.get("name", "").strip(),
        "deviceid": form.get("deviceid", "").strip(),
        "effective": form.get("effective") == "on",
    }
    if not vals["name"]:
        raise Refusal("请填写账号名称")
    ticket = form.get("ticket", "").strip()
    if ticket:
        vals["ticket"] = ticket
    raw_id = form.get("account_id", "")
    if raw_id:
        account = accounts.browse(_int(raw_id)).exists()
        if not account:
            raise Refusal("账号不存在")
        account.write(vals)
    else:
        if not ticket:
            raise Refusal("新建账号时请填写 ticket")
        account = accounts.create(vals)
    state = "有效" if vals["effective"] else "停用"
    req.audit("后台: 修改下单账号", f"账号 {account.name} ({state})")
    return req.redirect("/settings", notice="下单账号已保存")


def save_keyword(req: AdminRequest) -> werkzeug.wrappers.Response:
    form = req.form
    keywords = req.env["keyword.config"].sudo()
    name = form.get("name", "").strip()
    if not name:
        raise Refusal("请填写关键字名称")
    vals = {"name": name, "keyword": form.get("keyword", "").strip()}
    raw_id = form.get("keyword_id", "")
    if raw_id:
        record = keywords.browse(_int(raw_id)).exists()
        if not record:
            raise Refusal("关键字不存在")
        record.write(vals)
    else:
        keywords.create(vals)
    req.audit("后台: 修改关键字", f"{name}: {vals['keyword']}")
    return req.redirect("/settings", notice="关键字已保存")


def _int(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        return 0


ROUTES = [
    AdminRoute("/settings", settings_page, role="manager"),
    form_action("/settings/wechat", save_wechat, "/settings", role="manager"),
    form_action("/settings/accounts", save_account, "/settings", role="manager"),
    form_action("/settings/keywords", save_keyword, "/settings", role="manager"),
]
