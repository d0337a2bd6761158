"""ir.config_parameter: get_param and set_param as Odoo 16 defines them."""

from __future__ import annotations

import pytest


@pytest.mark.parametrize("stored, default, expected", [
    (None, False, False),
    (None, "fallback", "fallback"),
    ("", "fallback", "fallback"),
    ("abc", "fallback", "abc"),
    ("0", False, "0"),
])
def test_get_param(env, stored, default, expected):
    params = env["ir.config_parameter"].sudo()
    if stored is not None:
        params.create({"key": "token", "value": stored})
    assert params.get_param("token", default) == expected


def test_set_param_stores_strings_replaces_and_deletes(env):
    params = env["ir.config_parameter"].sudo()
    assert params.set_param("js_api_timestamp1", 1700000000) is False
    assert params.get_param("js_api_timestamp1") == "1700000000"
    assert params.set_param("js_api_timestamp1", 1.5) == "1700000000"
    assert params.get_param("js_api_timestamp1") == "1.5"
    assert params.set_param("js_api_timestamp1", False) == "1.5"
    assert params.get_param("js_api_timestamp1") is False
    assert params.set_param("jsapi_ticket", None) is False
    assert params.search_count([]) == 0
    params.set_param("jsapi_ticket", "t1")
    assert params.set_param("jsapi_ticket", "t1") == "t1"
    assert params.search([]).mapped("key") == ["jsapi_ticket"]


def test_parameters_are_shared_between_transactions(db, new_env):
    first = new_env()
    first["ir.config_parameter"].set_param("token", "abc")
    first.cr.commit()
    assert new_env()["ir.config_parameter"].get_param("token") == "abc"
