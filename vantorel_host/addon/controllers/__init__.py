"""Host modules of the controllers.

The controller texts travel inside the ``vantorel`` extension and import nothing: each name
they use is looked up in the globals of the module that loaded them. ``main`` loads the
WeChat, user, order and coupon controllers; ``tuk`` loads the store controller, whose text
expects other meanings for ``datetime`` and ``time``.
"""

from __future__ import annotations

from vantorel_host.addon import services
from vantorel_host.addon.controllers import main, tuk
from vantorel_host.config import Settings

CONTROLLER_CLASSES = [
    main.CouponController,
    tuk.TukController,
    main.OrderController,
    main.UserController,
    main.WxApiController,
]


def configure(settings: Settings) -> None:
    """Point the controllers' and the helpers' outside calls at the configured services."""
    services.configure(settings)
    for module in (main, tuk):
        module.requests.timeout = settings.http_timeout
        module.ORDERING_URL = settings.ordering_url.rstrip("/")
    services_by_url = {
        settings.wechat_api_url.rstrip("/"): "WeChat",
        settings.ordering_url.rstrip("/"): "ordering service",
        settings.relay_url.rstrip("/"): "relay",
        settings.geocoder_url.rstrip("/"): "geocoder",
    }
    for module in (main, tuk):
        module.requests.services = services_by_url
    main.WECHAT_API_URL = settings.wechat_api_url.rstrip("/")
    main.RELAY_URL = settings.relay_url.rstrip("/")
    main.FRONTEND_URL = settings.frontend_url
    main.APIV3_KEY = settings.wechat_pay_apiv3_key
    tuk.GEOCODER_URL = settings.geocoder_url.rstrip("/")
    tuk.MENU_IMAGE_PREFIX = settings.menu_image_prefix.rstrip("/")
    tuk.ACCOUNT_RETRY_AFTER = settings.ordering_account_retry_after
