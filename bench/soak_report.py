"""The soak's report, from locust's CSV files and the last ledger: journeys per minute, p50 and
p99 per route, errors by kind, the ledger; and a chart of throughput and p99 over the run."""

from __future__ import annotations

import csv
import json
from collections import Counter
from pathlib import Path
from typing import Any

JOURNEY_LOG = "journeys.jsonl"
CHART = "soak.png"


def _rows(path: Path) -> list[dict[str, str]]:
    if not path.exists():
        return []
    with open(path, newline="", encoding="utf-8") as handle:
        return list(csv.DictReader(handle))


def _journeys(path: Path) -> list[dict[str, Any]]:
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as handle:
        return [json.loads(line) for line in handle if line.strip()]


def _number(text: str | None) -> float:
    try:
        return float(text) if text not in (None, "", "N/A") else 0.0
    except ValueError:
        return 0.0


def build_report(
    out: Path,
    *,
    duration: float,
    customers: int,
    workers: int,
    faults: dict[str, Any],
    events: dict[str, Any],
    ledger: dict[str, Any],
    reconciler_passes: int,
) -> dict[str, Any]:
    """The report of a run whose locust CSV files (``locust_*.csv``) and journey log are in
    ``out``."""
    stats = _rows(out / "locust_stats.csv")
    failures = _rows(out / "locust_failures.csv")
    history = _rows(out / "locust_stats_history.csv")
    journeys = _journeys(out / JOURNEY_LOG)
    minutes = max(events.get("load_seconds", duration), 1.0) / 60
    outcomes = Counter(j["outcome"] for j in journeys)
    reasons = {
        kind: dict(Counter(j["reason"] for j in journeys if j["outcome"] == kind).most_common())
        for kind in ("walked_away", "failed")
    }
    routes = [
        {
            "route": row["Name"],
            "count": int(_number(row["Request Count"])),
            "failures": int(_number(row["Failure Count"])),
            "p50_ms": _number(row.get("50%")),
            "p99_ms": _number(row.get("99%")),
        }
        for row in stats
        if row.get("Name") != "Aggregated"
    ]
    errors: list[dict[str, Any]] = sorted(
        (
            {
                "count": int(_number(row.get("Occurrences"))),
                "where": f"{row.get('Method')} {row.get('Name')}",
                "error": row.get("Error", ""),
            }
            for row in failures
        ),
        key=lambda e: -e["count"],
    )
    return {
        "duration_s": duration,
        "customers": customers,
        "workers": workers,
        "journeys": {
            "finished": len(journeys),
            "complete": outcomes["complete"],
            "complete_per_minute": round(outcomes["complete"] / minutes, 1),
            "walked_away": reasons["walked_away"],
            "failed": reasons["failed"],
        },
        "routes": sorted(routes, key=lambda r: r["route"]),
        "errors": errors,
        "faults": faults,
        "events": events,
        "reconciler_passes": reconciler_passes,
        "ledger": ledger,
        "timeline": _timeline(history, journeys),
    }


def _timeline(history: list[dict[str, str]], journeys: list[dict[str, Any]]) -> list[dict]:
    """Per row of locust's history (all routes): seconds into the run, requests per second
    and p99 of the last seconds, journeys completed in the minute before."""
    aggregated = [r for r in history if r.get("Name") == "Aggregated"]
    if not aggregated:
        return []
    start = _number(aggregated[0]["Timestamp"])
    completed = sorted(j["t"] - start for j in journeys if j["outcome"] == "complete")
    timeline = []
    for row in aggregated:
        at = _number(row["Timestamp"]) - start
        window = min(max(at, 10.0), 60.0)
        recent = sum(1 for t in completed if at - window < t <= at)
        timeline.append(
            {
                "t_s": at,
                "requests_per_s": _number(row.get("Requests/s")),
                "p99_ms": _number(row.get("99%")),
                "journeys_per_min": recent * 60 / window,
            }
        )
    return timeline


def balanced(report: dict[str, Any]) -> bool:
    ledger = report["ledger"]
    total = ledger.get("total", ledger)
    return (
        not ledger.get("breaches")
        and total.get("outstanding_fen") == 0
        and report["journeys"]["complete"] > 0
    )


def as_text(report: dict[str, Any]) -> str:
    journeys = report["journeys"]
    lines = [
        f"soak: {report['duration_s']:.0f} s, {report['customers']} virtual customers, "
        f"serve --workers {report['workers']} on PostgreSQL, "
        f"{report['reconciler_passes']} last reconciler passes",
        "faults: " + _faults_text(report["faults"], report["events"]),
        f"journeys: {journeys['finished']} finished, {journeys['complete']} complete "
        f"({journeys['complete_per_minute']} per minute)",
    ]
    for title, reasons in (
        ("walked away", journeys["walked_away"]),
        ("failed", journeys["failed"]),
    ):
        for reason, count in sorted(reasons.items(), key=lambda item: -item[1]):
            lines.append(f"  {title}: {count} {reason}")
    lines.append(f"{'route':44}{'count':>7}{'fail':>6}{'p50 ms':>9}{'p99 ms':>9}")
    for route in report["routes"]:
        lines.append(
            f"{route['route'][:44]:44}{route['count']:>7}{route['failures']:>6}"
            f"{route['p50_ms']:>9.0f}{route['p99_ms']:>9.0f}"
        )
    lines.append("errors by kind:" if report["errors"] else "errors by kind: none")
    for error in report["errors"]:
        lines.append(f"  {error['count']:>5}  {error['where']}: {error['error'][:110]}")
    ledger = report["ledger"]
    total = ledger.get("total", ledger)
    lines.append(
        "ledger after the last reconciler pass (fen): "
        + ", ".join(
            f"{key[:-4]} {total[key]}"
            for key in (
                "paid_fen",
                "delivered_fen",
                "refunded_fen",
                "refunding_fen",
                "outstanding_fen",
            )
        )
    )
    if total.get("outstanding_orders"):
        listed = ", ".join(f"{o['name']} ({o['fen']})" for o in total["outstanding_orders"][:10])
        lines.append(f"  outstanding orders: {listed}")
    for breach in ledger.get("breaches", []):
        lines.append(f"  BREACH {breach}")
    lines.append("balanced: outstanding 0, no breach" if balanced(report) else "NOT BALANCED")
    return "\n".join(lines)


def _faults_text(faults: dict[str, Any], events: dict[str, Any]) -> str:
    parts = [
        f"{faults['lost_notifications']['count']} payment notifications lost "
        f"({faults['lost_notifications']['share']:.0%})",
        f"{faults['relay_failures']['count']} relay units failed "
        f"({faults['relay_failures']['share']:.0%})",
        f"{faults['refund_call_failures']['count']} refund calls failed once "
        f"({faults['refund_call_failures']['share']:.0%})",
        f"{faults['slow_ordering']['count']} ordering calls held "
        f"{faults['slow_ordering']['seconds']:.0f} s ({faults['slow_ordering']['share']:.0%})",
    ]
    killed = events.get("killed_worker")
    parts.append(
        f"worker {killed['pid']} killed at {killed['at_seconds']:.0f} s"
        if killed
        else "no worker killed"
    )
    return "; ".join(parts)


def write(report: dict[str, Any], out: Path) -> None:
    (out / "report.json").write_text(json.dumps(report, ensure_ascii=False, indent=1) + "\n")
    (out / "report.txt").write_text(as_text(report) + "\n", encoding="utf-8")
    chart(report, out / CHART)


def chart(report: dict[str, Any], path: Path) -> None:
    """Journeys per minute and requests per second (left), p99 latency (right), over the run."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    timeline = report["timeline"]
    figure, throughput = pyplot.subplots(figsize=(10, 4.5), dpi=100)
    seconds = [p["t_s"] for p in timeline]
    throughput.plot(
        seconds,
        [p["journeys_per_min"] for p in timeline],
        color="tab:blue",
        label="journeys complete / min",
    )
    throughput.plot(
        seconds, [p["requests_per_s"] for p in timeline], color="tab:green", label="requests / s"
    )
    throughput.set_xlabel("seconds into the run")
    throughput.set_ylabel("throughput")
    latency = throughput.twinx()
    latency.plot(seconds, [p["p99_ms"] for p in timeline], color="tab:red", label="p99 ms")
    latency.set_ylabel("p99 latency (ms)")
    killed = report["events"].get("killed_worker")
    if killed:
        throughput.axvline(
            killed["at_seconds"], color="grey", linestyle="--", label="worker killed"
        )
    handles = throughput.get_legend_handles_labels()
    more = latency.get_legend_handles_labels()
    throughput.legend(handles[0] + more[0], handles[1] + more[1], loc="upper left", fontsize=8)
    journeys = report["journeys"]
    throughput.set_title(
        f"soak: {report['customers']} customers, {report['workers']} workers, "
        f"{journeys['complete_per_minute']} journeys/min"
    )
    figure.tight_layout()
    figure.savefig(path)
    pyplot.close(figure)
