"""The automatic-ordering relay: takes the order detail of a job, then reports its outcome.

Each job answers result queries from a script of outcomes, one per query, the last one
repeating. A test sets the script of a job; a job it did not script gets the default one:
pending for ``default_pending_polls`` queries, then ordered with a generated pick code, so
that a demonstration completes by itself.
"""

from __future__ import annotations

import dataclasses
import itertools
import json
from collections.abc import Callable, Sequence
from typing import Any

from werkzeug.routing import Rule
from werkzeug.wrappers import Request, Response

from vantorel_simulators.asmx import MissingParameter, envelope, invalid_call, script_parameters
from vantorel_simulators.base import Simulator


@dataclasses.dataclass(frozen=True)
class Outcome:
    """One answer to a result query: ``d.code`` and, when it is 0, the item list."""

    code: int
    msg: str
    items: tuple[dict[str, Any], ...] | None = None

    def data_text(self) -> str:
        return "" if self.items is None else json.dumps(list(self.items), ensure_ascii=False)


def item_ordered(pick_code: str, phone: str) -> dict[str, Any]:
    """An item for a dish that was ordered: its ``result`` is JSON text."""
    result = json.dumps({"phone": phone, "orderNumber": pick_code}, ensure_ascii=False)
    return {"code": 0, "result": result}


def item_failed(message: str = "菜品已售罄", code: int = 1) -> dict[str, Any]:
    return {"code": code, "result": json.dumps({"errorMsg": message}, ensure_ascii=False)}


def pending(msg: str = "订单处理中") -> Outcome:
    return Outcome(code=1, msg=msg)


def ordered(pick_code: str, phone: str) -> Outcome:
    return Outcome(code=0, msg="成功", items=(item_ordered(pick_code, phone),))


def dish_failed(message: str = "菜品已售罄") -> Outcome:
    return Outcome(code=0, msg="成功", items=(item_failed(message),))


def empty_items() -> Outcome:
    return Outcome(code=0, msg="成功", items=())


def items(*entries: dict[str, Any]) -> Outcome:
    """Any item list, such as an ordered dish followed by a failed one."""
    return Outcome(code=0, msg="成功", items=tuple(entries))


@dataclasses.dataclass
class RelayJob:
    uuid: str
    mutildata: Any = None
    orderdetail: Any = None
    script: list[Outcome] = dataclasses.field(default_factory=list)
    queries: int = 0

    def next_outcome(self) -> Outcome:
        outcome = self.script[min(self.queries, len(self.script) - 1)]
        self.queries += 1
        return outcome


class Relay(Simulator):
    name = "relay"

    def routes(self) -> list[Rule]:
        return [
            Rule("/Core.asmx/TUK_Auto_UpdateOrderDetail", endpoint="update_order_detail",
                 methods=["POST"]),
            Rule("/Core.asmx/TUK_Auto_GetDoneOrder", endpoint="get_done_order",
                 methods=["POST"]),
        ]

    def reset_state(self) -> None:
        self.jobs: dict[str, RelayJob] = {}
        self._counter = itertools.count(1)
        # Knobs.
        self.default_pending_polls = 1
        self.default_script: Callable[[str], Sequence[Outcome]] | None = None
        self.detail_refusal: tuple[int, str] | None = None  # refuse every order detail

    # -- knobs ------------------------------------------------------------------------------
    def set_outcome(self, uuid: str, *script: Outcome) -> None:
        """Answer queries for job ``uuid`` with these outcomes in turn, the last one repeating."""
        if not script:
            raise ValueError("at least one outcome is needed")
        with self._lock:
            job = self.jobs.setdefault(uuid, RelayJob(uuid))
            job.script = list(script)
            job.queries = 0

    def new_pick_code(self) -> tuple[str, str]:
        """A fresh (pick code, phone) pair like those the relay reports."""
        with self._lock:
            number = next(self._counter)
        return f"A{1000 + number % 9000}", f"1391234{number % 10000:04d}"

    # -- endpoints --------------------------------------------------------------------------
    def update_order_detail(self, request: Request) -> Response:
        try:
            params = script_parameters(request, ("mutildata", "orderdetail", "uuid"))
        except MissingParameter as error:
            return invalid_call(error)
        uuid = params["uuid"]
        if not isinstance(uuid, str) or not uuid:
            return envelope(1, "uuid不能为空", None)
        try:
            mutildata = json.loads(params["mutildata"])
            orderdetail = json.loads(params["orderdetail"])
        except (TypeError, ValueError):
            return envelope(1, "mutildata或orderdetail不是合法的JSON文本", None)
        if not isinstance(mutildata, list) or not isinstance(orderdetail, dict):
            return envelope(1, "mutildata须为列表，orderdetail须为对象", None)
        if not orderdetail.get("storecode"):
            return envelope(1, "缺少门店编号storecode", None)
        with self._lock:
            if self.detail_refusal is not None:
                return envelope(*self.detail_refusal, None)
            job = self.jobs.setdefault(uuid, RelayJob(uuid))
            job.mutildata, job.orderdetail = mutildata, orderdetail
            if not job.script:
                job.script = list(self._default_script(uuid))
        return envelope(0, "成功", None)

    def get_done_order(self, request: Request) -> Response:
        try:
            params = script_parameters(request, ("uuid",))
        except MissingParameter as error:
            return invalid_call(error)
        with self._lock:
            job = self.jobs.get(str(params["uuid"]))
            if job is None or not job.script:
                return envelope(1, "订单不存在", None)
            outcome = job.next_outcome()
        data = outcome.data_text() if outcome.code == 0 else None
        return envelope(outcome.code, outcome.msg, data)

    def _default_script(self, uuid: str) -> Sequence[Outcome]:
        if self.default_script is not None:
            return self.default_script(uuid)
        pick_code, phone = self.new_pick_code()
        return [pending()] * self.default_pending_polls + [ordered(pick_code, phone)]


__all__ = [
    "Outcome", "Relay", "RelayJob", "dish_failed", "empty_items", "item_failed", "item_ordered",
    "items", "ordered", "pending",
]
