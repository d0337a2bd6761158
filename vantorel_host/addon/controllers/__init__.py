"""Host modules of the controllers.

The controller texts travel inside the ``vantorel`` extension and import nothing: each name
they use is looked up in the globals of the module that loaded them. ``main`` loads the
WeChat, user, order and coupon controllers; ``tuk`` loads the store controller, whose text
expects other meanings for ``datetime`` and ``time``.
"""

from __future__ import annotations

from vantorel_host.addon.controllers import main, tuk

CONTROLLER_CLASSES = [
    main.CouponController,
    tuk.TukController,
    main.OrderController,
    main.UserController,
    main.WxApiController,
]
