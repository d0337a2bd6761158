"""Host module of TukController (stores and menus).

Here ``datetime`` is the date-time class and ``time`` the time-of-day class, as the store
controller's text expects.
"""

# ruff: noqa: F401  (the names below are used by the loaded controller text)

import json
import re
from collections import defaultdict
from datetime import datetime, time, timedelta

import pytz
from geopy.distance import geodesic

import vantorel
from vantorel_host.addon.helpers import create_api_log, tuk_login
from vantorel_host.addon.outbound import TimeoutSession
from vantorel_host.config import Settings
from vantorel_host.web import http
from vantorel_host.web.http import request

_defaults = Settings()
requests = TimeoutSession(_defaults.http_timeout)
GEOCODER_URL = _defaults.geocoder_url
ORDERING_URL = _defaults.ordering_url
MENU_IMAGE_PREFIX = _defaults.menu_image_prefix
ACCOUNT_RETRY_AFTER = _defaults.ordering_account_retry_after

TukController = vantorel.load_tuk_controller_1(locals())
