"""Creating and changing staff accounts; shared by the back office and the command line."""

from __future__ import annotations

from typing import Any

from vantorel_host.addon.models.staff import STAFF_ROLES
from vantorel_host.admin.security import hash_password, new_password
from vantorel_host.web.orm import Environment

MIN_PASSWORD = 10


class StaffError(ValueError):
    """A staff account that cannot be made as asked."""


def add_staff(env: Environment, name: str, role: str, password: str | None = None) -> str:
    """Create a staff user; returns the password (made up when none is given)."""
    if not name or len(name) > 64 or any(ch.isspace() for ch in name):
        raise StaffError("员工名称须为 1 到 64 个字符，不含空格")
    if role not in dict(STAFF_ROLES):
        raise StaffError("角色须为 manager 或 clerk")
    if password is not None and len(password) < MIN_PASSWORD:
        raise StaffError(f"密码至少 {MIN_PASSWORD} 个字符")
    users = env["staff.user"].sudo()
    if users.search_count([("name", "=", name)]):
        raise StaffError(f"员工 {name} 已存在")
    password = password or new_password()
    users.create({"name": name, "role": role, "password_hash": hash_password(password)})
    return password


def set_password(user: Any, password: str) -> None:
    """A new password ends every open session of the user."""
    if len(password) < MIN_PASSWORD:
        raise StaffError(f"密码至少 {MIN_PASSWORD} 个字符")
    user.write(
        {
            "password_hash": hash_password(password),
            "session_version": user.session_version + 1,
            "active": True,
        }
    )


def reset_password(user: Any) -> str:
    password = new_password()
    set_password(user, password)
    return password


def deactivate(user: Any) -> None:
    user.write({"active": False, "session_version": user.session_version + 1})
