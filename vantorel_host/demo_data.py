"""The demonstration identities: the shop's WeChat app, its ordering accounts, its merchant and
the demo users.

The one place both sides read them from: the host's seed writes them into its records
(``api.config`` 'wxapi', ``account.config``) and the simulators (``python -m
vantorel_simulators``, the test suite) recognise them, so that a host started by ``make run``
and the simulators agree.
"""

from __future__ import annotations

WECHAT_APP_ID = "wx8d3f2a1b6c4e5097"
WECHAT_APP_SECRET = "5f0c9e2a7b1d4c8e3a6f9b2d0e7c4a18"

# Login codes of the demo users, reusable so that the printed curl line works every time.
# (code, openid, unionid, nickname)
WECHAT_USERS: tuple[tuple[str, str, str, str], ...] = (
    ("demo-code-1", "oDemo0001xYzAbCdEfGhIjKlMnOp", "uDemo0001QrStUvWxYz012345", "小明"),
    ("demo-code-2", "oDemo0002xYzAbCdEfGhIjKlMnOp", "uDemo0002QrStUvWxYz012345", "Lily"),
)

# Ordering-service accounts: (ticket, deviceid).
ORDERING_ACCOUNTS: tuple[tuple[str, str], ...] = (
    ("TK5f8a2c9e1b7d4036", "DEV-7c3e9a1f"),
    ("TK0b6d3f8a2e9c5174", "DEV-2a8f4c6e"),
)

WECHAT_PAY_MCHID = "1900012345"
