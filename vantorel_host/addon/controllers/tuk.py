"""Host module of TukController (stores and menus).

Here ``datetime`` is the date-time class and ``time`` the time-of-day class, as the store
controller's text expects.
"""

# ruff: noqa: F401  (the names below are used by the loaded controller text)

import json
import re
from collections import defaultdict
from datetime import datetime, time

import pytz
from geopy.distance import geodesic

import vantorel
from vantorel_host.addon.helpers import create_api_log, tuk_login
from vantorel_host.addon.controllers.settings_names import http_timeout, setting
from vantorel_host.addon.outbound import TimeoutSession
from vantorel_host.web import http
from vantorel_host.web.http import request

# Bound once; each reads the serving application's settings when the controller uses it.
requests = TimeoutSession(http_timeout)
GEOCODER_URL = setting(lambda settings: settings.geocoder_url.rstrip("/"))
ORDERING_URL = setting(lambda settings: settings.ordering_url.rstrip("/"))
MENU_IMAGE_PREFIX = setting(lambda settings: settings.menu_image_prefix.rstrip("/"))

TukController = vantorel.load_tuk_controller_1(locals())
