"""Passwords, signed session cookies and CSRF tokens of the back office.

A session lives in a signed cookie only: the staff user's id, the user's session version
(raised to end every open session of a user), a random CSRF token and a pending notice.
The signature's timestamp is renewed on every request, so a session ends after the idle
time since its last request, not since the log-in.
"""

from __future__ import annotations

import base64
import hmac
import json
import secrets
from dataclasses import dataclass, field
from typing import Any

import argon2
import itsdangerous

SESSION_COOKIE = "vantorel_admin"
_hasher = argon2.PasswordHasher()


def hash_password(password: str) -> str:
    return _hasher.hash(password)


def verify_password(password_hash: str | None, password: str) -> bool:
    """True when ``password`` matches; never raises for a missing or malformed hash."""
    if not password_hash:
        # Spend the same effort as a real check, so a missing account is not told apart.
        _hasher.hash(password)
        return False
    try:
        return _hasher.verify(password_hash, password)
    except (argon2.exceptions.VerificationError, argon2.exceptions.InvalidHashError):
        return False


def new_password() -> str:
    return secrets.token_urlsafe(12)


@dataclass
class Session:
    staff_id: int | None = None
    version: int = 0
    csrf: str = field(default_factory=lambda: secrets.token_urlsafe(24))
    notice: str = ""

    def dump(self) -> dict[str, Any]:
        return {"u": self.staff_id, "v": self.version, "c": self.csrf, "n": self.notice}

    @classmethod
    def load(cls, data: Any) -> Session:
        if not isinstance(data, dict):
            return cls()
        staff_id = data.get("u")
        version = data.get("v")
        csrf = data.get("c")
        return cls(
            staff_id=staff_id if isinstance(staff_id, int) else None,
            version=version if isinstance(version, int) else 0,
            csrf=csrf if isinstance(csrf, str) and csrf else secrets.token_urlsafe(24),
            notice=str(data.get("n") or ""),
        )

    def csrf_matches(self, token: str | None) -> bool:
        return bool(token) and hmac.compare_digest(self.csrf, str(token))


class _ClockedSigner(itsdangerous.TimestampSigner):
    """A timestamp signer that reads the back office's clock, so idle ends can be tested."""

    now = 0

    def get_timestamp(self) -> int:
        return self.now


class SessionCodec:
    """Signs and reads session cookies with the shop's back-office secret."""

    def __init__(self, secret: str, idle_seconds: float) -> None:
        self._secret = secret
        self.idle_seconds = idle_seconds

    def _signer(self, now: float) -> _ClockedSigner:
        signer = _ClockedSigner(self._secret, salt="vantorel-admin-session")
        signer.now = int(now)
        return signer

    def encode(self, session: Session, now: float) -> str:
        text = json.dumps(session.dump(), separators=(",", ":"))
        payload = base64.urlsafe_b64encode(text.encode("utf-8"))
        return self._signer(now).sign(payload).decode("ascii")

    def decode(self, cookie: str | None, now: float) -> Session:
        if not cookie:
            return Session()
        try:
            payload = self._signer(now).unsign(cookie, max_age=int(self.idle_seconds))
            data = json.loads(base64.urlsafe_b64decode(payload))
        except (itsdangerous.BadData, ValueError):
            return Session()
        return Session.load(data)
