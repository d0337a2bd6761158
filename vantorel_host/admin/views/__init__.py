"""The back office's views, one module per area; ``ROUTES`` is their table."""

from vantorel_host.admin.views import (
    catalogue,
    coupons,
    dashboard,
    login,
    logs,
    orders,
    settings,
    staff,
)

ROUTES = [
    *login.ROUTES,
    *dashboard.ROUTES,
    *orders.ROUTES,
    *coupons.ROUTES,
    *catalogue.ROUTES,
    *logs.ROUTES,
    *settings.ROUTES,
    *staff.ROUTES,
]
