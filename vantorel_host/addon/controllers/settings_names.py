"""The settings as the host modules bind them for the controller texts.

The texts read addresses and keys as free names of their host module (``WECHAT_API_URL +
'/cgi-bin/token...'``, ``APIV3_KEY.encode('utf-8')``). Each such name is bound once, at import,
to a proxy of one setting of the application serving the current request
(``request.env.settings``): it joins, formats and encodes as that string does, and two
applications in one process each see their own.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import TypeVar

import werkzeug.local

from vantorel_host.addon import services
from vantorel_host.config import Settings
from vantorel_host.web import http

T = TypeVar("T")


def current_settings() -> Settings:
    """The settings of the application serving the current request."""
    return services.settings_of(http.request.env)


def setting(read: Callable[[Settings], T]) -> T:
    """A stand-in for ``read(current_settings())``, looked up at each use."""
    return werkzeug.local.LocalProxy(lambda: read(current_settings()))  # type: ignore[return-value]


def http_timeout() -> float:
    return current_settings().http_timeout


def outside_services() -> dict[str, str]:
    """Base URL of each outside service the controllers call -> its name in the log."""
    settings = current_settings()
    return {
        settings.wechat_api_url.rstrip("/"): "WeChat",
        settings.ordering_url.rstrip("/"): "ordering service",
        settings.relay_url.rstrip("/"): "relay",
        settings.geocoder_url.rstrip("/"): "geocoder",
    }
