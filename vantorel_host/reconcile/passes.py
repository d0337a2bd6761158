"""One reconciliation pass: find every open item whose grace period is over, close each one.

The items, in the order a pass takes them:

- ``query``: a draft with a WeChat Pay order and no payment: ask WeChat Pay, record a payment;
- ``expire``: an unpaid draft past its life: close its WeChat Pay order, then cancel it
  (or record the payment WeChat Pay reports instead);
- ``place``: a paid draft never placed: place it as the state change route does;
- ``refund``: a payment of a cancelled order: refund it in full, once;
- ``settle``: units waiting for the relay: settle them as the pay-result route does, and
  fail (refund) those it has not settled by the give-up time;
- ``refund-retry``: a refund not completed: send it again, or ask WeChat Pay how it ended;
- ``logs``: API log entries past their retention.

Each action is one transaction under the order's row locks (the steps in
``vantorel_host.addon.helpers.orders`` take them), so that a pass and a customer's request
never act twice on one order; each is logged to ``api.log`` under a title of its own.
"""

from __future__ import annotations

import dataclasses
import datetime
import json
import logging
from collections import Counter
from collections.abc import Callable
from typing import Any

from vantorel_host.addon import clock
from vantorel_host.addon.helpers import (
    confirm_payment,
    create_api_log,
    expire_order,
    lock_order,
    place_order,
    refund_cancelled_order,
    refundable_fen,
    settle_order,
    settle_refund,
)
from vantorel_host.config import Settings
from vantorel_host.reconcile.jobs import run_job
from vantorel_host.reconcile.lock import pass_lock
from vantorel_host.web.orm import Environment, Registry

_logger = logging.getLogger(__name__)

LOG_ROLE = "对账"
LAST_PASS_PARAM = "vantorel.reconcile.last_pass"
TITLES = {
    "query": "对账查询支付",
    "expire": "对账关闭过期订单",
    "place": "对账补下单",
    "refund": "对账退款已取消订单",
    "settle": "对账查询下单结果",
    "refund-retry": "对账处理未完成退款",
    "logs": "对账清理日志",
}
WHAT = {
    "query": "query the payment of",
    "expire": "close and expire",
    "place": "place",
    "refund": "refund in full",
    "settle": "settle the waiting units of",
    "refund-retry": "complete refund",
    "logs": "remove the API log entries",
}


@dataclasses.dataclass(frozen=True)
class Action:
    kind: str
    target: str  # the order's or refund's number, or what the action removes
    record_id: int = 0
    order_id: int = 0  # the order the action concerns, when it concerns one


@dataclasses.dataclass
class PassReport:
    """What a pass did: one line per action, and the number of actions of each kind."""

    ran: bool = True
    dry_run: bool = False
    lines: list[str] = dataclasses.field(default_factory=list)
    counts: Counter = dataclasses.field(default_factory=Counter)
    errors: int = 0

    @property
    def summary(self) -> str:
        if not self.ran:
            return "another reconciliation pass is running; this one did not run"
        if not self.counts:
            return "nothing is open"
        kinds = ", ".join(f"{n} {kind}" for kind, n in sorted(self.counts.items()))
        total = sum(self.counts.values())
        verb = "would act on" if self.dry_run else "acted on"
        errors = f", {self.errors} failed" if self.errors else ""
        return f"{verb} {total} open item{'s' if total != 1 else ''} ({kinds}){errors}"


def last_pass(env: Environment) -> dict[str, Any] | None:
    """When the last pass ended (naive UTC) and its summary; None before the first pass."""
    raw = env["ir.config_parameter"].sudo().get_param(LAST_PASS_PARAM)
    try:
        record = json.loads(raw)
        return {"at": datetime.datetime.fromisoformat(record["at"]), "summary": record["summary"]}
    except (TypeError, ValueError, KeyError):
        return None


def _as_datetime(value: Any) -> datetime.datetime:
    """A timestamp as the database returns it (SQLite: text) as a naive date-time."""
    if isinstance(value, str):
        return datetime.datetime.fromisoformat(value)
    return value


class Reconciler:
    def __init__(self, db: Any, registry: Registry, settings: Settings) -> None:
        self.db = db
        self.registry = registry
        self.settings = settings

    def run_pass(
        self, dry_run: bool = False, out: Callable[[str], None] | None = None
    ) -> PassReport:
        """One pass; ``out`` receives each line as it is written. Other passes on the same
        database are not waited for: when one holds the lock, the report says so."""
        report = PassReport(dry_run=dry_run)

        def emit(line: str) -> None:
            report.lines.append(line)
            if out is not None:
                out(line)

        with pass_lock(self.db) as held:
            if not held:
                report.ran = False
                return report
            for kind, finder in self._finders():
                for action in run_job(self.db, self.registry, finder, self.settings):
                    report.counts[kind] += 1
                    if dry_run:
                        emit(f"would {WHAT[kind]} {action.target}")
                        continue
                    try:
                        outcome = self._act(action)
                    except Exception as error:
                        _logger.exception("reconciling %s %s failed", kind, action.target)
                        report.errors += 1
                        outcome = f"failed: {type(error).__name__}: {error}"
                        self._log(action, outcome)
                    emit(f"{kind:<12} {action.target}: {outcome}")
            if not dry_run:
                self._remember(report)
        return report

    def _remember(self, report: PassReport) -> None:
        """Keep when the last pass ended and what it did, for the staff's dashboard."""
        record = json.dumps({"at": clock.now().isoformat(), "summary": report.summary})

        def write(env: Environment) -> None:
            env["ir.config_parameter"].sudo().set_param(LAST_PASS_PARAM, record)

        run_job(self.db, self.registry, write, self.settings)

    def run_order(self, order_id: int) -> list[str]:
        """Close the open items of one order now, for staff who are looking at it.

        WeChat Pay and the relay are asked without waiting out the grace periods; an unpaid
        order still expires only at the end of its life, since its customer may be paying.
        Each action takes the order's locks like any pass, so a pass running at the same
        time cannot act twice; no pass lock is needed.
        """
        # A grace of -1 s: items of the current second count too (a payment just recorded
        # by the query is placed in the same run).
        at_once = Reconciler(
            self.db,
            self.registry,
            self.settings.replace(
                reconcile_query_after=-1,
                reconcile_place_after=-1,
                reconcile_settle_after=-1,
                reconcile_refund_after=-1,
            ),
        )
        lines = []
        for kind, finder in at_once._finders():
            if kind == "logs":
                continue
            for action in run_job(self.db, self.registry, finder, self.settings):
                if action.order_id != order_id:
                    continue
                try:
                    outcome = at_once._act(action)
                except Exception as error:
                    # as in a pass: the step's transaction is rolled back, the others go on
                    _logger.exception("reconciling %s %s failed", kind, action.target)
                    outcome = f"failed: {type(error).__name__}: {error}"
                    at_once._log(action, outcome)
                lines.append(f"{TITLES[kind]}: {outcome}")
        return lines

    # -- finding the open items ---------------------------------------------------------------
    def _finders(self) -> list[tuple[str, Callable[[Environment], list[Action]]]]:
        return [
            ("query", self._find_unconfirmed),
            ("expire", self._find_expired),
            ("place", self._find_unplaced),
            ("refund", self._find_paid_cancelled),
            ("settle", self._find_waiting),
            ("refund-retry", self._find_open_refunds),
            ("logs", self._find_old_logs),
        ]

    def _ago(self, seconds: float) -> datetime.datetime:
        return clock.now() - datetime.timedelta(seconds=seconds)

    def _find_unconfirmed(self, env: Environment) -> list[Action]:
        orders = env["sale.order"].search(
            [
                ("state", "=", "draft"),
                ("is_paid", "=", False),
                ("prepay_id", "!=", False),
                ("create_date", "<", self._ago(self.settings.reconcile_query_after)),
                ("create_date", ">=", self._ago(self.settings.reconcile_expire_after)),
            ],
            order="id",
        )
        return [Action("query", o.name, o.id, o.id) for o in orders]

    def _find_expired(self, env: Environment) -> list[Action]:
        orders = env["sale.order"].search(
            [
                ("state", "=", "draft"),
                ("is_paid", "=", False),
                ("create_date", "<", self._ago(self.settings.reconcile_expire_after)),
            ],
            order="id",
        )
        return [Action("expire", o.name, o.id, o.id) for o in orders]

    def _find_unplaced(self, env: Environment) -> list[Action]:
        cutoff = self._ago(self.settings.reconcile_place_after)
        orders = env["sale.order"].search(
            [("state", "=", "draft"), ("is_paid", "=", True)], order="id"
        )
        return [
            Action("place", o.name, o.id, o.id)
            for o in orders
            if (o.pay_time or o.create_date) < cutoff
        ]

    def _find_paid_cancelled(self, env: Environment) -> list[Action]:
        orders = env["sale.order"].search(
            [("state", "=", "cancel"), ("is_paid", "=", True)], order="id"
        )
        refused = set(
            env["sale.refund.order"]
            .search([("sale_order_id", "in", orders.ids), ("state", "=", "fail")])
            .mapped("sale_order_id")
            .ids
        )
        return [
            Action("refund", o.name, o.id, o.id)
            for o in orders
            if o.id not in refused and refundable_fen(o) > 0
        ]

    def _find_waiting(self, env: Environment) -> list[Action]:
        lines = env["sale.order.line"].search(
            [
                ("detail_state", "=", "wait"),
                ("write_date", "<", self._ago(self.settings.reconcile_settle_after)),
            ],
            order="id",
        )
        orders = lines.mapped("sale_order_id").filtered(lambda o: o.state in ("paid", "pick"))
        return [Action("settle", o.name, o.id, o.id) for o in orders.sorted("id")]

    def _find_open_refunds(self, env: Environment) -> list[Action]:
        refunds = env["sale.refund.order"].search(
            [
                ("needs_staff", "=", False),
                ("create_date", "<", self._ago(self.settings.reconcile_refund_after)),
                "|",
                ("state", "=", "draft"),
                ("wechat_status", "=", "CLOSED"),
            ],
            order="id",
        )
        return [Action("refund-retry", r.name, r.id, r.sale_order_id.id) for r in refunds]

    def _find_old_logs(self, env: Environment) -> list[Action]:
        # The oldest entry by id (the primary key's index): no scan of a long log each pass.
        cutoff = self._ago(self.settings.log_retention_days * 86400)
        env.cr.execute("SELECT create_date FROM api_log ORDER BY id LIMIT 1")
        oldest = env.cr.fetchone()
        if not oldest or _as_datetime(oldest[0]) >= cutoff:
            return []
        return [Action("logs", f"older than {cutoff:%Y-%m-%d %H:%M}")]

    # -- acting -------------------------------------------------------------------------------
    def _act(self, action: Action) -> str:
        step = getattr(self, "_" + action.kind.replace("-", "_"))
        outcome = run_job(self.db, self.registry, lambda env: step(env, action), self.settings)
        return outcome or "nothing to do any more"

    def _log(self, action: Action, outcome: str) -> None:
        def write(env: Environment) -> None:
            create_api_log(
                log_title=TITLES[action.kind],
                log_role=LOG_ROLE,
                log={"target": action.target, "outcome": outcome},
            )

        run_job(self.db, self.registry, write, self.settings)

    def _order(self, env: Environment, action: Action) -> Any:
        return env["sale.order"].sudo().browse(action.record_id).exists()

    def _done(self, action: Action, outcome: str) -> str:
        if outcome:
            create_api_log(
                log_title=TITLES[action.kind],
                log_role=LOG_ROLE,
                log={"target": action.target, "outcome": outcome},
            )
        return outcome

    def _query(self, env: Environment, action: Action) -> str:
        order = self._order(env, action)
        if not order:
            return ""
        lock_order(order)
        if order.state != "draft" or order.is_paid:
            return ""
        paid = confirm_payment(order)
        if paid is None:
            return self._done(action, "WeChat Pay could not be asked: left for the next pass")
        return self._done(action, "paid" if paid else "not paid")

    def _expire(self, env: Environment, action: Action) -> str:
        order = self._order(env, action)
        outcome = expire_order(order) if order else ""
        text = {
            "cancel": "cancelled",
            "paid": "paid at WeChat Pay: payment recorded, not cancelled",
        }.get(outcome, "")
        if not outcome and order and order.state == "draft" and not order.is_paid:
            text = "WeChat Pay could not close it: left for the next pass"
        return self._done(action, text)

    def _place(self, env: Environment, action: Action) -> str:
        order = self._order(env, action)
        if not order:
            return ""
        reply = place_order(order)
        if not reply:
            return ""
        if reply.get("code") == 200 and reply.get("state"):
            text = f"placed ({reply['state']})"
        elif reply.get("code") == 400:
            text = "not paid: " + str(reply.get("message"))
        else:
            text = "submission failed"
        return self._done(action, text)

    def _refund(self, env: Environment, action: Action) -> str:
        order = self._order(env, action)
        if not order:
            return ""
        lock_order(order)
        refund = refund_cancelled_order(order)
        if not refund:
            return ""
        state = "accepted" if refund.wechat_refund_id else "not accepted yet, will be sent again"
        return self._done(action, f"refund {refund.name} of the whole order, {state}")

    def _settle(self, env: Environment, action: Action) -> str:
        order = self._order(env, action)
        if not order:
            return ""
        before = order.line_ids.mapped("detail_state")
        settle_order(order, give_up_before=self._ago(self.settings.reconcile_give_up_after))
        after = order.line_ids.mapped("detail_state")
        if before == after:
            return self._done(action, f"still waiting ({after.count('wait')} units)")
        changed = Counter(a for b, a in zip(before, after, strict=True) if a != b)
        summary = ", ".join(f"{n} {state}" for state, n in sorted(changed.items()))
        return self._done(action, f"{summary}; order {order.state}")

    def _refund_retry(self, env: Environment, action: Action) -> str:
        refund = env["sale.refund.order"].sudo().browse(action.record_id).exists()
        return self._done(action, settle_refund(refund) if refund else "")

    def _logs(self, env: Environment, action: Action) -> str:
        cutoff = self._ago(self.settings.log_retention_days * 86400)
        env.cr.execute("DELETE FROM api_log WHERE create_date < %s", [cutoff])
        return self._done(action, f"{env.cr.rowcount} removed")
