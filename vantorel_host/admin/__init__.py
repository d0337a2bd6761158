"""The staff back office: a WSGI app of its own, mounted at ``/admin`` beside the shop's API.

Server-rendered pages (Jinja2, local assets only) in Chinese, dates in Asia/Shanghai time.
It reads records through the ORM and acts only through the add-on's helpers; every staff
action is written to ``api.log`` under the staff user's name.
"""

from vantorel_host.admin.app import PREFIX, AdminApp

__all__ = ["PREFIX", "AdminApp"]
