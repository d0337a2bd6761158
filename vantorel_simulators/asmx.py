"""The conventions of an ASP.NET script service (``*.asmx``), shared by the ordering service and
the relay: JSON parameters bound by name, and every result wrapped in ``{"d": ...}``."""

from __future__ import annotations

import json
from typing import Any

from werkzeug.wrappers import Request, Response

from vantorel_simulators.base import json_response


class MissingParameter(Exception):
    """A parameter of the web method is missing from the call."""


def script_parameters(request: Request, required: tuple[str, ...]) -> dict[str, Any]:
    """The web method's parameters from the JSON body; names bind without regard to case."""
    try:
        body = json.loads(request.get_data().decode("utf-8") or "{}")
    except (UnicodeDecodeError, ValueError):
        body = None
    if not isinstance(body, dict):
        raise MissingParameter(required[0])
    by_lower = {str(k).lower(): v for k, v in body.items()}
    params = {}
    for name in required:
        if name.lower() not in by_lower:
            raise MissingParameter(name)
        params[name] = by_lower[name.lower()]
    return params


def invalid_call(error: MissingParameter) -> Response:
    """What the service answers for a call it cannot bind: HTTP 500 with the exception."""
    return json_response(
        {
            "Message": f"Invalid web service call, missing value for parameter: '{error}'.",
            "StackTrace": "",
            "ExceptionType": "System.InvalidOperationException",
        },
        status=500,
    )


def envelope(code: int, msg: str, data: Any) -> Response:
    """``{"d": {"code", "msg", "data"}}`` with ``data`` as JSON text ("" when there is none)."""
    if data is None:
        text = ""
    elif isinstance(data, str):
        text = data
    else:
        text = json.dumps(data, ensure_ascii=False)
    return json_response({"d": {"code": code, "msg": msg, "data": text}})
