"""Errors of the outside-service clients.

``ServiceUnavailable`` and ``MalformedReply`` are faults of the exchange (nothing usable came
back); ``ServiceRefused`` is a well-formed answer that says no, and carries that answer.
"""

from __future__ import annotations

from typing import Any

from vantorel_host.redaction import redact_text


class ServiceError(Exception):
    """Base of every client error; ``service`` names the outside service."""

    def __init__(self, service: str, message: str) -> None:
        # Messages quote URLs and replies, which may carry keys: they are masked here, once.
        super().__init__(redact_text(f"{service}: {message}"))
        self.service = service


class ServiceUnavailable(ServiceError):
    """The call did not complete: connection refused or dropped, or the time-out passed.

    ``maybe_received`` tells whether the service may have got the request all the same (no
    answer in time, or the connection dropped once it was made): its outcome is unknown.
    """

    def __init__(self, service: str, message: str, *, maybe_received: bool = False) -> None:
        super().__init__(service, message)
        self.maybe_received = maybe_received


class MalformedReply(ServiceError):
    """A reply came back but is not what the service's format promises."""

    def __init__(
        self, service: str, message: str, *, status: int | None = None, body: str = ""
    ) -> None:
        super().__init__(service, message)
        self.status = status
        self.body = body[:2000]


class UnverifiedReply(MalformedReply):
    """A reply whose signature does not verify: it may not come from the service."""


class ServiceRefused(ServiceError):
    """The service answered in its format, refusing the request.

    ``code`` and ``reason`` are the service's own error code and message; ``reply`` is the
    decoded answer, for callers that pass it on.
    """

    def __init__(
        self, service: str, code: Any, reason: str, *, status: int | None = None, reply: Any = None
    ) -> None:
        super().__init__(service, f"refused ({code}): {reason}")
        self.code = code
        self.reason = reason
        self.status = status
        self.reply = reply


class NotConfigured(ServiceError):
    """The client lacks settings (keys, ids) without which it cannot call the service."""


class InvalidNotification(ServiceError):
    """An inbound notification that cannot be authenticated or decrypted."""
