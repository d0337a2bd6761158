"""JSON over HTTP with a bounded wait, mapping every failure to the clients' errors."""

from __future__ import annotations

import json
from typing import Any

import requests
import urllib3

from vantorel_host.addon.clients.errors import MalformedReply, ServiceUnavailable

DEFAULT_TIMEOUT = 10.0


def _maybe_received(error: requests.RequestException) -> bool:
    """Whether a failed call may have reached the service: anything but a connection that
    was never made (refused, unreachable, name not resolved) or a request never sent."""
    if not isinstance(error, requests.ConnectionError) or isinstance(
        error, requests.ConnectTimeout
    ):
        return False
    reason = error.args[0] if error.args else None
    if isinstance(reason, urllib3.exceptions.MaxRetryError):
        reason = reason.reason
    return not isinstance(reason, urllib3.exceptions.NewConnectionError)


class JsonService:
    """One outside service at ``base_url``, called through ``session``.

    Every call passes ``timeout`` explicitly, so that it is bounded whatever the session's
    own defaults are.
    """

    service = "service"

    def __init__(
        self,
        base_url: str,
        session: requests.Session | None = None,
        timeout: float = DEFAULT_TIMEOUT,
    ) -> None:
        self.base_url = base_url.rstrip("/")
        self.session = session if session is not None else requests.Session()
        self.timeout = timeout

    def _send(self, method: str, path: str, **kwargs: Any) -> requests.Response:
        url = self.base_url + path
        try:
            return self.session.request(method, url, timeout=self.timeout, **kwargs)
        except requests.Timeout as error:
            raise ServiceUnavailable(
                self.service,
                f"{method} {path}: no answer within {self.timeout:g}s",
                maybe_received=not isinstance(error, requests.ConnectTimeout),
            ) from error
        except requests.RequestException as error:
            raise ServiceUnavailable(
                self.service, f"{method} {path}: {error}", maybe_received=_maybe_received(error)
            ) from error

    def _decode(self, response: requests.Response, path: str, *, encoding: str = "utf-8") -> Any:
        """The reply body as JSON; any HTTP status other than 200 is a malformed reply."""
        body = response.content
        if response.status_code != 200:
            raise MalformedReply(
                self.service,
                f"{path}: HTTP {response.status_code}",
                status=response.status_code,
                body=body.decode(encoding, errors="replace"),
            )
        try:
            return json.loads(body.decode(encoding))
        except (UnicodeDecodeError, ValueError) as error:
            raise MalformedReply(
                self.service,
                f"{path}: the reply is not JSON ({error})",
                status=response.status_code,
                body=body.decode(encoding, errors="replace"),
            ) from error

    def _object(self, response: requests.Response, path: str) -> dict[str, Any]:
        decoded = self._decode(response, path)
        if not isinstance(decoded, dict):
            raise MalformedReply(
                self.service,
                f"{path}: the reply is not a JSON object",
                status=response.status_code,
                body=response.text,
            )
        return decoded
