"""What the module's tests need of a host module: its globals and a load call made from them.

A host module binds the framework's ``http`` and the ``validate_token`` decorator before it
calls a load function; the stand-ins (``sources.stand_in``) record what the class body asks of
them, which is all the loader's tests look at.
"""

from __future__ import annotations

from pathlib import Path
from typing import Any

import vantorel
from sources.stand_in import StandInHttp, validate_token

CONTROLLERS_DIR = Path(__file__).resolve().parents[2] / "controllers"

# (load function, class it returns, controller text), in registration order.
ENTRIES = [
    ("load_coupon_controller_0", "CouponController", "coupon_controller.py"),
    ("load_tuk_controller_1", "TukController", "tuk_controller.py"),
    ("load_order_controller_2", "OrderController", "order_controller.py"),
    ("load_user_controller_3", "UserController", "user_controller.py"),
    ("load_wx_api_controller_4", "WxApiController", "wx_api_controller.py"),
]
FUNCTION_NAMES = [function_name for function_name, _, _ in ENTRIES]


def host_globals(module_name: str = "host_probe", **names: Any) -> dict[str, Any]:
    """Globals of a host module that binds ``http`` and ``validate_token`` (unless overridden)."""
    namespace: dict[str, Any] = {
        "__name__": module_name,
        "http": StandInHttp(),
        "validate_token": validate_token,
    }
    namespace.update(names)
    return namespace


def load_from(globals_: dict[str, Any], function_name: str, scope: Any) -> Any:
    """Calls a load function from Python code running with ``globals_`` as its globals."""
    call_site = {"load": getattr(vantorel, function_name), "scope": scope}
    globals_["_call_site"] = call_site
    try:
        exec("_call_site['loaded'] = _call_site['load'](_call_site['scope'])", globals_)
    finally:
        del globals_["_call_site"]
    return call_site["loaded"]


def controller_text(file_name: str) -> str:
    return (CONTROLLERS_DIR / file_name).read_bytes().decode("utf-8")
