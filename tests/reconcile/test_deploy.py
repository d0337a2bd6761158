"""The systemd timer that runs the reconciliation pass when ``serve`` does not."""

from __future__ import annotations

import re
import shlex
from pathlib import Path

from vantorel_host.cli import build_parser

DEPLOY = Path(__file__).resolve().parents[2] / "deploy"


def values(name: str, key: str) -> list[str]:
    text = (DEPLOY / name).read_text()
    return re.findall(rf"^{key}=(.*)$", text, flags=re.MULTILINE)


def test_the_timer_runs_one_pass_a_minute_and_a_busy_lock_is_no_failure():
    [command] = values("vantorel-reconcile.service", "ExecStart")
    args = build_parser().parse_args(shlex.split(command)[1:])
    assert (args.command, args.dry_run) == ("reconcile", False)
    assert values("vantorel-reconcile.service", "Type") == ["oneshot"]
    assert values("vantorel-reconcile.service", "SuccessExitStatus") == ["3"]
    assert values("vantorel-reconcile.timer", "OnUnitInactiveSec") == ["1min"]
