"""Knobs every simulator has, seen through the clients: slow, dropped and error replies."""

from __future__ import annotations

import threading
import time
from collections.abc import Callable

import pytest
import requests

from vantorel_host import demo_data as demo
from vantorel_host.addon.clients import (
    MalformedReply,
    OrderingService,
    Relay,
    ServiceUnavailable,
    WechatOfficialAccount,
    WechatPayClient,
)
from vantorel_host.config import Settings
from vantorel_simulators.relay import pending
from vantorel_simulators.suite import SimulatorSuite

SHORT_TIMEOUT = 0.5


def official_call(settings: Settings) -> Callable[[], object]:
    client = WechatOfficialAccount.from_settings(settings)
    return lambda: client.access_token(demo.WECHAT_APP_ID, demo.WECHAT_APP_SECRET)


def pay_call(settings: Settings) -> Callable[[], object]:
    client = WechatPayClient.from_settings(settings, demo.WECHAT_APP_ID)
    return lambda: client.start_jsapi_order(description="d", amount=1, openid="o",
                                            out_trade_no="SO000001")


def ordering_call(settings: Settings) -> Callable[[], object]:
    client = OrderingService.from_settings(settings)
    return lambda: client.login(*demo.ORDERING_ACCOUNTS[0])


def relay_call(settings: Settings) -> Callable[[], object]:
    client = Relay.from_settings(settings)
    return lambda: client.get_done_order("job-1")


CLIENTS = pytest.mark.parametrize(
    ("service", "make_call"),
    [("wechat", official_call), ("pay", pay_call), ("ordering", ordering_call),
     ("relay", relay_call)],
    ids=["wechat", "pay", "ordering", "relay"],
)


@CLIENTS
def test_a_slow_service_fails_within_the_time_out(
    sims: SimulatorSuite, simulator_settings: Settings, service: str,
    make_call: Callable[[Settings], Callable[[], object]],
) -> None:
    call = make_call(simulator_settings.replace(http_timeout=SHORT_TIMEOUT))
    getattr(sims, service).app.set_delay(60)
    started = time.monotonic()
    with pytest.raises(ServiceUnavailable):
        call()
    assert time.monotonic() - started < 10  # bounded by the time-out, not by the delay


@CLIENTS
def test_a_dropped_connection_is_a_transport_failure(
    sims: SimulatorSuite, simulator_settings: Settings, service: str,
    make_call: Callable[[Settings], Callable[[], object]],
) -> None:
    served = getattr(sims, service)
    served.app.drop_connections(times=1)
    call = make_call(simulator_settings)
    with pytest.raises(ServiceUnavailable):
        call()
    assert len(served.app.received) == 1  # received, then dropped without a reply


@CLIENTS
def test_a_canned_error_reply_is_malformed(
    sims: SimulatorSuite, simulator_settings: Settings, service: str,
    make_call: Callable[[Settings], Callable[[], object]],
) -> None:
    getattr(sims, service).app.set_error_reply(None, 502, "<html>Bad Gateway</html>",
                                               content_type="text/html")
    with pytest.raises(MalformedReply) as error:
        make_call(simulator_settings)()
    assert error.value.status == 502


def test_canned_replies_can_be_limited_and_paths_are_distinguished(
    sims: SimulatorSuite,
) -> None:
    url = sims.geocoder.url + "/ws/geocoder/v1/?location=31.2,121.4&key=x"
    sims.geocoder.app.set_error_reply("/ws/geocoder/v1/", 503, times=1)
    sims.geocoder.app.set_error_reply("/elsewhere", 500)
    assert requests.get(url, timeout=5).status_code == 503
    assert requests.get(url, timeout=5).status_code == 200


def test_received_requests_and_reset(sims: SimulatorSuite) -> None:
    relay = sims.relay.app
    requests.post(sims.relay.url + "/Core.asmx/TUK_Auto_GetDoneOrder?x=1",
                  json={"uuid": "job-9"}, headers={"X-Trace": "t1"}, timeout=5)
    [got] = relay.received
    assert (got.method, got.path, got.query) == ("POST", "/Core.asmx/TUK_Auto_GetDoneOrder",
                                                 {"x": "1"})
    assert got.header("x-trace") == "t1"
    assert got.json == {"uuid": "job-9"}
    relay.set_delay(60)
    relay.set_outcome("job-9", pending())
    relay.reset()
    assert relay.received == [] and relay.jobs == {}
    started = time.monotonic()
    requests.post(sims.relay.url + "/Core.asmx/TUK_Auto_GetDoneOrder", json={"uuid": "j"},
                  timeout=5)
    assert time.monotonic() - started < 5  # the delay went with the reset


def test_a_reset_releases_requests_held_by_a_delay(sims: SimulatorSuite) -> None:
    sims.ordering.app.set_delay(60)
    result: list[int] = []

    def call() -> None:
        reply = requests.post(sims.ordering.url + "/TUKCore.asmx/TUK_GetCity",
                              json={"token": ""}, timeout=30)
        result.append(reply.status_code)

    worker = threading.Thread(target=call)
    worker.start()
    while not sims.ordering.app.received:
        time.sleep(0.01)
    sims.ordering.app.reset()
    worker.join(timeout=10)
    assert result == [200]


@pytest.mark.parametrize("share, held", [(0.0, 0), (0.5, None), (1.0, 20)])
def test_a_delay_holds_only_its_share_of_requests(
    sims: SimulatorSuite, share: float, held: int | None
) -> None:
    geocoder = sims.geocoder.app
    geocoder.set_delay(0.001, share=share)
    for _ in range(20):
        requests.get(sims.geocoder.url + "/ws/geocoder/v1/?location=31.3,120.6&key=k", timeout=5)
    if held is None:
        assert 0 < geocoder.delayed < 20  # drawn at random: all or none has odds 2 in 10**6
    else:
        assert geocoder.delayed == held
