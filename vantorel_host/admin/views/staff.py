"""Staff accounts, for managers: add a member of staff, reset a password, deactivate."""

from __future__ import annotations

import werkzeug.wrappers

from vantorel_host.addon.models.staff import STAFF_ROLES
from vantorel_host.admin import staffing
from vantorel_host.admin.context import AdminRequest, Refusal
from vantorel_host.admin.routes import AdminRoute, form_action


def staff_list(req: AdminRequest, password_notice: str = "") -> werkzeug.wrappers.Response:
    users = req.env["staff.user"].sudo().search([], order="name")
    return req.render(
        "staff.html",
        users=users,
        roles=STAFF_ROLES,
        role_names=dict(STAFF_ROLES),
        password_notice=password_notice,
    )


def add_staff(req: AdminRequest) -> werkzeug.wrappers.Response:
    name = req.form.get("name", "").strip()
    role = req.form.get("role", "")
    try:
        password = staffing.add_staff(req.env, name, role)
    except staffing.StaffError as error:
        raise Refusal(str(error)) from None
    req.audit("后台: 新增员工", f"{name} ({dict(STAFF_ROLES)[role]})")
    # A new password is shown in this reply only: a notice would carry it in the cookie.
    return staff_list(req, f"已新增员工 {name}，初始密码：{password}（只显示这一次）")


def reset_password(req: AdminRequest, staff_id: int) -> werkzeug.wrappers.Response:
    user = req.env["staff.user"].sudo().browse(staff_id).exists()
    if not user:
        raise Refusal("员工不存在")
    password = staffing.reset_password(user)
    req.audit("后台: 重置密码", user.name)
    return staff_list(req, f"{user.name} 的新密码：{password}（只显示这一次）")


def deactivate(req: AdminRequest, staff_id: int) -> werkzeug.wrappers.Response:
    user = req.env["staff.user"].sudo().browse(staff_id).exists()
    if not user:
        raise Refusal("员工不存在")
    if user.id == req.staff.id:
        raise Refusal("不能停用自己的账号")
    staffing.deactivate(user)
    req.audit("后台: 停用员工", user.name)
    return req.redirect("/staff", notice=f"已停用 {user.name}")


ROUTES = [
    AdminRoute("/staff", staff_list, role="manager"),
    form_action("/staff/add", add_staff, "/staff", role="manager"),
    form_action("/staff/<int:staff_id>/password", reset_password, "/staff", role="manager"),
    form_action("/staff/<int:staff_id>/deactivate", deactivate, "/staff", role="manager"),
]
