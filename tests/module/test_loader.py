"""The load functions seen from a host module: namespaces, globals, errors, independence."""

from __future__ import annotations

import _thread
import sys
import threading
import time
from collections import UserDict
from typing import Any

import pytest

import vantorel
from sources.stand_in import StandInHttp
from tests.module.hosting import ENTRIES, controller_text, host_globals, load_from

each_entry = pytest.mark.parametrize(("function_name", "class_name", "file_name"), ENTRIES)


@each_entry
def test_plain_dict_receives_the_class(function_name: str, class_name: str, file_name: str) -> None:
    globals_ = host_globals()
    scope: dict[str, Any] = {}
    cls = load_from(globals_, function_name, scope)
    assert isinstance(cls, type) and cls.__name__ == class_name
    assert scope[class_name] is cls
    assert cls.__mro__[1] is globals_["http"].Controller


@each_entry
def test_class_belongs_to_the_calling_module(
    function_name: str, class_name: str, file_name: str
) -> None:
    globals_ = host_globals("vantorel_host.addon.controllers.probe")
    cls = load_from(globals_, function_name, {})
    assert cls.__module__ == "vantorel_host.addon.controllers.probe"
    methods = [value for value in vars(cls).values() if callable(value)]
    assert all(method.__globals__ is globals_ for method in methods)
    # Every route decorator of the text ran against the caller's http, once per load.
    assert len(globals_["http"].routes) == controller_text(file_name).count("@http.route(")


@each_entry
def test_base_class_comes_from_the_namespace_first_decorators_from_the_globals(
    function_name: str, class_name: str, file_name: str
) -> None:
    globals_ = host_globals()
    namespace_http = StandInHttp()
    cls = load_from(globals_, function_name, {"http": namespace_http})
    assert cls.__mro__[1] is namespace_http.Controller
    assert namespace_http.routes == []
    assert len(globals_["http"].routes) == controller_text(file_name).count("@http.route(")


@each_entry
def test_dict_subclass_is_used_as_is(function_name: str, class_name: str, file_name: str) -> None:
    class RecordingDict(dict):
        def __setitem__(self, key: str, value: Any) -> None:
            self.stored = [*getattr(self, "stored", []), key]
            super().__setitem__(key, value)

    scope = RecordingDict()
    cls = load_from(host_globals(), function_name, scope)
    assert scope.stored == [class_name] and scope[class_name] is cls


@each_entry
@pytest.mark.parametrize(
    "make_argument",
    [lambda: [("marker", 1)], lambda: UserDict(marker=1), lambda: (("marker", 1),)],
    ids=["pairs", "mapping", "tuple of pairs"],
)
def test_other_namespaces_are_converted_and_left_untouched(
    function_name: str, class_name: str, file_name: str, make_argument: Any
) -> None:
    argument = make_argument()
    before = repr(argument)
    cls = load_from(host_globals(), function_name, argument)
    assert cls.__name__ == class_name
    assert repr(argument) == before


@each_entry
@pytest.mark.parametrize("argument", [7, None, "text", [1, 2]], ids=repr)
def test_what_dict_refuses_reaches_the_caller(
    function_name: str, class_name: str, file_name: str, argument: Any
) -> None:
    globals_ = host_globals()
    with pytest.raises((TypeError, ValueError)) as refused:
        load_from(globals_, function_name, argument)
    with pytest.raises(type(refused.value)) as by_dict:
        dict(argument)
    assert str(refused.value) == str(by_dict.value)
    assert globals_["http"].routes == []


@each_entry
def test_missing_http_raises_name_error_and_binds_nothing(
    function_name: str, class_name: str, file_name: str
) -> None:
    globals_ = {"__name__": "bare_host"}
    scope: dict[str, Any] = {}
    with pytest.raises(NameError, match=r"^name 'http' is not defined$"):
        load_from(globals_, function_name, scope)
    assert scope == {}


@each_entry
def test_every_call_returns_a_new_class(
    function_name: str, class_name: str, file_name: str
) -> None:
    globals_ = host_globals()
    scope: dict[str, Any] = {}
    first = load_from(globals_, function_name, scope)
    second = load_from(globals_, function_name, scope)
    assert first is not second and scope[class_name] is second


@each_entry
def test_class_not_bound_raises_key_error_with_its_name(
    function_name: str, class_name: str, file_name: str
) -> None:
    class DroppingDict(dict):
        def __setitem__(self, key: str, value: Any) -> None:
            super().__setitem__("kept_" + key, value)

    scope = DroppingDict()
    with pytest.raises(KeyError) as missing:
        load_from(host_globals(), function_name, scope)
    assert missing.value.args == (class_name,)
    # What the text bound before the failure stays with the caller.
    assert isinstance(scope["kept_" + class_name], type)


def test_without_a_python_frame_the_main_module_is_the_globals(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    main = sys.modules["__main__"]
    for name, value in host_globals().items():
        if name != "__name__":
            monkeypatch.setattr(main, name, value, raising=False)
    scope: dict[str, Any] = {}
    # A thread started this way calls the function straight from C: no Python frame runs.
    _thread.start_new_thread(vantorel.load_user_controller_3, (scope,))
    deadline = time.monotonic() + 30
    while "UserController" not in scope and time.monotonic() < deadline:
        time.sleep(0.01)
    cls = scope["UserController"]
    assert cls.__module__ == main.__name__
    assert cls.__mro__[1] is main.http.Controller


def test_concurrent_calls_with_their_own_namespaces_are_independent() -> None:
    globals_ = host_globals()
    results: dict[int, list[bool]] = {}

    def load_many(worker: int) -> None:
        outcomes = []
        for _ in range(30):
            for function_name, class_name, _file in ENTRIES:
                scope: dict[str, Any] = {"worker": worker}
                cls = load_from(dict(globals_), function_name, scope)
                outcomes.append(scope == {"worker": worker, class_name: cls})
        results[worker] = outcomes

    threads = [threading.Thread(target=load_many, args=(worker,)) for worker in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert sorted(results) == [0, 1, 2, 3]
    assert all(all(outcomes) for outcomes in results.values())
