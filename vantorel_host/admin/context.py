"""What a back-office view gets: the request, its records, the staff user and helpers to reply."""

from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from typing import Any

import jinja2
import werkzeug.utils
import werkzeug.wrappers

from vantorel_host.admin import timefmt
from vantorel_host.admin.security import Session
from vantorel_host.config import Settings
from vantorel_host.web.orm import Environment

AUDIT_ROLE_PREFIX = "后台:"


class Refusal(Exception):
    """A staff action that the rules refuse; shown to the user, nothing written."""


@dataclass
class AdminRequest:
    httprequest: werkzeug.wrappers.Request
    env: Environment
    session: Session
    settings: Settings
    templates: jinja2.Environment
    prefix: str
    clock_now: float
    address: str
    staff: Any = None
    headers: dict[str, str] = field(default_factory=dict)

    @property
    def now(self) -> datetime.datetime:
        """The back office's clock as naive UTC, the records' basis."""
        return datetime.datetime.fromtimestamp(self.clock_now, datetime.UTC).replace(tzinfo=None)

    @property
    def is_manager(self) -> bool:
        return bool(self.staff) and self.staff.role == "manager"

    @property
    def form(self) -> dict[str, str]:
        return self.httprequest.form.to_dict()

    @property
    def args(self) -> dict[str, str]:
        return self.httprequest.args.to_dict()

    def url(self, path: str = "/") -> str:
        return self.prefix + path

    def render(self, template: str, status: int = 200, **values: Any) -> werkzeug.wrappers.Response:
        notice, self.session.notice = self.session.notice, ""
        body = self.templates.get_template(template).render(
            request=self,
            staff=self.staff,
            notice=notice,
            csrf_token=self.session.csrf,
            url=self.url,
            **values,
        )
        return werkzeug.wrappers.Response(
            body, status=status, content_type="text/html; charset=utf-8"
        )

    def redirect(self, path: str, notice: str = "") -> werkzeug.wrappers.Response:
        if notice:
            self.session.notice = notice
        return werkzeug.utils.redirect(self.url(path), code=303)

    def audit(self, title: str, text: str) -> None:
        """Record a staff action in the API log, in the action's own transaction."""
        self.env["api.log"].sudo().create(
            {
                "log_title": title,
                "log_role": f"{AUDIT_ROLE_PREFIX}{self.staff.name}",
                "log": text,
            }
        )


def template_environment() -> jinja2.Environment:
    templates = jinja2.Environment(
        loader=jinja2.PackageLoader("vantorel_host.admin", "templates"),
        autoescape=jinja2.select_autoescape(["html"]),
        undefined=jinja2.StrictUndefined,
        trim_blocks=True,
        lstrip_blocks=True,
    )
    templates.filters["local"] = timefmt.local_datetime
    templates.filters["localdate"] = timefmt.local_date
    templates.filters["yuan"] = timefmt.yuan
    return templates
