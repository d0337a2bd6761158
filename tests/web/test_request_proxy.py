"""``http.request``: the request of the running context, read and written attribute by
attribute, and a clear error outside of one."""

from __future__ import annotations

import threading

import pytest
import werkzeug

from vantorel_host.web import http


def test_outside_a_request_reads_and_writes_fail_and_it_is_false() -> None:
    with pytest.raises(RuntimeError, match="request not bound"):
        http.request.env  # noqa: B018 - the read is the test
    with pytest.raises(RuntimeError, match="request not bound"):
        http.request.tuk_user_id = 1
    assert not http.request
    assert not http.has_request()


def test_reads_and_writes_reach_the_bound_request_and_end_with_it() -> None:
    outer = http.Request(werkzeug.Request.from_values(), env="outer env")
    inner = http.Request(werkzeug.Request.from_values(), env="inner env")
    with http.bound_request(outer) as bound:
        assert bound is outer and http.request
        http.request.tuk_user_id = 7
        with http.bound_request(inner):
            assert http.request.env == "inner env"
            assert not hasattr(http.request, "tuk_user_id")
        assert (http.request.env, outer.tuk_user_id) == ("outer env", 7)
        del http.request.tuk_user_id
        assert not hasattr(outer, "tuk_user_id")
    assert not http.has_request()


def test_each_thread_sees_only_its_own_request() -> None:
    seen: list[object] = []
    with http.bound_request(http.Request(werkzeug.Request.from_values(), env="main")):
        thread = threading.Thread(target=lambda: seen.append(http.has_request()))
        thread.start()
        thread.join()
        assert http.request.env == "main"
    assert seen == [False]
