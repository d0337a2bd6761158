"""The checker's quick acceptance never admits what openapi-core refuses.

The quick path skips openapi-core for a body its schema takes as it stands; openapi-core
stays the judge of everything else. Both run here side by side on the admitted requests of
the route tests and on random changes of them.
"""

from __future__ import annotations

import functools
import json
from typing import Any
from urllib.parse import urlencode

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tests.web.test_request_checks import ADMITTED
from vantorel_host.openapi import ROUTES, RequestChecker, document
from vantorel_host.openapi.checker import (
    FORM_TYPE,
    JSON_TYPE,
    CheckedRequest,
    Operation,
    _form_quickly_accepted,
    _json_quickly_accepted,
)


@functools.cache
def checker() -> RequestChecker:
    return RequestChecker(document(ROUTES))


def operation_of(path: str) -> Operation:
    return checker()._operations[path]


def openapi_core_accepts(path: str, content_type: str, body: bytes) -> bool:
    try:
        checker()._openapi.validate_request(CheckedRequest(path, content_type, body or None))
    except Exception:  # noqa: BLE001 - any refusal
        return False
    return True


def quick_and_full(path: str, value: Any) -> tuple[bool, bool]:
    """What the quick path and openapi-core say of one body (a form as a dict of text)."""
    operation = operation_of(path)
    if operation.takes_form:
        params = {str(k): v for k, v in value.items()} if isinstance(value, dict) else {}
        if not all(isinstance(v, str) for v in params.values()):
            params = {k: json.dumps(v) for k, v in params.items()}
        quick = _form_quickly_accepted(params, operation)
        return quick, openapi_core_accepts(path, FORM_TYPE, urlencode(params).encode())
    body = json.dumps(value).encode()
    return _json_quickly_accepted(body, operation), openapi_core_accepts(path, JSON_TYPE, body)


def admitted_bodies() -> list[tuple[str, Any]]:
    bodies = []
    for path, request_kwargs, _ in ADMITTED:
        if not ROUTES[path].reads_input:
            continue
        if "json_body" in request_kwargs:
            bodies.append((path, request_kwargs["json_body"]))
        elif isinstance(request_kwargs.get("data"), dict):
            bodies.append((path, request_kwargs["data"]))
    return bodies


ADMITTED_BODIES = admitted_bodies()


@pytest.mark.parametrize(("path", "value"), ADMITTED_BODIES)
def test_what_the_routes_admit_takes_the_quick_path(path: str, value: Any) -> None:
    quick, full = quick_and_full(path, value)
    assert full, "openapi-core refuses an admitted request"
    # An empty form is a missing body: openapi-core alone answers it.
    assert quick or (operation_of(path).takes_form and not value)


json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**40), max_value=2**40)
    | st.floats(allow_nan=False, allow_infinity=False)
    | st.text(max_size=6),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner),
    max_leaves=6,
)


@st.composite
def changed(draw: st.DrawFn, value: Any) -> Any:
    """``value`` with one part replaced, removed or given a neighbour."""
    if isinstance(value, dict) and value and draw(st.booleans()):
        key = draw(st.sampled_from(sorted(value)))
        action = draw(st.sampled_from(["replace", "remove", "descend", "add"]))
        rest = dict(value)
        if action == "remove":
            del rest[key]
        elif action == "descend":
            rest[key] = draw(changed(value[key]))
        elif action == "add":
            rest[draw(st.text(max_size=6))] = draw(json_values)
        else:
            rest[key] = draw(json_values)
        return rest
    if isinstance(value, list) and value and draw(st.booleans()):
        index = draw(st.integers(0, len(value) - 1))
        return value[:index] + [draw(changed(value[index]))] + value[index + 1 :]
    return draw(json_values | st.just(value))


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_the_quick_path_admits_nothing_openapi_core_refuses(data: st.DataObject) -> None:
    path, value = data.draw(st.sampled_from(ADMITTED_BODIES))
    candidate = data.draw(changed(value))
    quick, full = quick_and_full(path, candidate)
    assert full or not quick, (path, candidate)


FORM_CHECKED = sorted(
    path for path, operation in checker()._operations.items() if operation.form_check is not None
)
# digits, signs, blanks, NUL and letters: what the form patterns tell apart
form_texts = st.text(alphabet="0123456789+-. \t\n\x00aZé中", max_size=8)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(data=st.data())
def test_the_text_form_check_judges_as_the_validator_it_replaces(data: st.DataObject) -> None:
    path = data.draw(st.sampled_from(FORM_CHECKED))
    operation = operation_of(path)
    sent = data.draw(
        st.dictionaries(st.sampled_from(operation.form_fields), form_texts | st.text(max_size=4))
    )
    assert operation.form_check is not None
    assert operation.form_check.accepts(sent) == operation.form_validator.is_valid(sent), sent


@pytest.mark.parametrize(("path", "value"), [b for b in ADMITTED_BODIES if b[0] in FORM_CHECKED])
def test_the_text_form_check_admits_what_the_routes_admit(path: str, value: Any) -> None:
    operation = operation_of(path)
    sent = {name: value[name] for name in operation.form_fields if name in value}
    assert operation.form_check is not None
    assert operation.form_check.accepts(sent) and operation.form_validator.is_valid(sent)
