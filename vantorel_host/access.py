"""Which routes the shop serves, to whom, and how often: the access policy of the settings."""

from __future__ import annotations

from vantorel_host.config import Settings

# Routes that place a real order, send a WeChat message or query the relay for testing;
# they answer 404 (as an unknown path) unless the settings enable them.
TEST_ROUTES = frozenset({"/api/tuk_auto_order", "/api/post_pick_message", "/api/tuk_test"})

# Routes that anyone may call and that write, or let a caller guess codes: the setting
# holding each one's limit of requests per minute and client address.
RATE_LIMITED_ROUTES = {
    "/api/post_front_error_log": "front_error_log_rate_limit",
    "/api/post_user_login": "login_rate_limit",
    "/api/post_exchange_coupon": "login_rate_limit",
}


def hidden_routes(settings: Settings) -> frozenset[str]:
    return frozenset() if settings.enable_test_routes else TEST_ROUTES


def rate_limits(settings: Settings) -> dict[str, int]:
    """Requests allowed per minute and client address, by route."""
    return {path: int(getattr(settings, name)) for path, name in RATE_LIMITED_ROUTES.items()}


def allowed_origins(settings: Settings) -> tuple[str, ...]:
    """The origins a browser may call the API from; ``("*",)`` for any."""
    origins = tuple(o.strip().rstrip("/") for o in settings.cors_origins.split(",") if o.strip())
    return origins or ("*",)
