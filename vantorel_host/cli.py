"""``vantorel-host``: serve the shop, prepare its database, move records in and out.

Settings come from ``VANTOREL_*`` environment variables (see ``vantorel_host.config``).
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
import time
from collections.abc import Sequence

from vantorel_host.config import Settings


def _use_utc() -> None:
    # The server's clock basis is UTC, as Odoo's: naive now() and create_date agree.
    os.environ["TZ"] = "UTC"
    time.tzset()


def cmd_serve(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.server import serve

    if args.workers > 1 and not settings.database_url.startswith("postgresql"):
        print("several workers need PostgreSQL (VANTOREL_DATABASE_URL=postgresql://...)")
        return 2
    serve(lambda: _serving_app(settings), args.host, args.port, args.workers)
    return 0


def _serving_app(settings: Settings):  # noqa: ANN202
    """The application of one serving process, with its periodic reconciliation pass."""
    from vantorel_host.reconcile import start_periodic_pass
    from vantorel_host.shop import create_app

    app = create_app(settings)
    start_periodic_pass(app, settings)
    return app


def cmd_reconcile(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.reconcile import Reconciler
    from vantorel_host.shop import build_registry, open_database

    registry = build_registry()
    try:
        db = open_database(settings, registry)
    except Exception as error:
        print(f"reconcile: cannot open the database: {error}", file=sys.stderr)
        return 1
    try:
        report = Reconciler(db, registry, settings).run_pass(
            dry_run=args.dry_run, out=lambda line: print(line, flush=True)
        )
    except Exception as error:
        print(f"reconcile: the pass could not run: {error}", file=sys.stderr)
        return 1
    finally:
        db.close()
    print(report.summary)
    return 0 if report.ran else 3


def cmd_initdb(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.shop import build_registry, open_database

    open_database(settings, build_registry()).close()
    print(f"database ready: {settings.database_url}")
    return 0


def cmd_seed(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.addon.seed import seed_demo
    from vantorel_host.shop import build_registry, open_database
    from vantorel_host.web.orm import Environment

    registry = build_registry()
    db = open_database(settings, registry)
    with db.cursor() as cr:
        summary = seed_demo(Environment(cr, registry))
    db.close()
    for line in summary:
        print(line)
    return 0


def cmd_import(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.records_io import RecordImportError, import_records
    from vantorel_host.shop import build_registry, open_database

    registry = build_registry()
    db = open_database(settings, registry)
    try:
        with open(args.file, encoding="utf-8") if args.file != "-" else sys.stdin as stream:
            created, updated = import_records(db, registry, args.model, stream)
    except RecordImportError as error:
        print(f"nothing imported: {error}", file=sys.stderr)
        return 1
    finally:
        db.close()
    print(f"{args.model}: {created} created, {updated} updated")
    return 0


def cmd_export(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.records_io import export_records
    from vantorel_host.shop import build_registry, open_database

    registry = build_registry()
    db = open_database(settings, registry)
    export_records(db, registry, args.model, sys.stdout)
    db.close()
    return 0


def _read_password() -> str:
    """The password from the terminal (asked twice), or the first line of standard input."""
    import getpass

    if sys.stdin.isatty():
        first = getpass.getpass("password: ")
        if getpass.getpass("again: ") != first:
            raise ValueError("the two passwords differ")
        return first
    return sys.stdin.readline().rstrip("\r\n")


def cmd_staff(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.admin import staffing
    from vantorel_host.shop import build_registry, open_database
    from vantorel_host.web.orm import Environment

    try:
        password = _read_password()
    except (ValueError, EOFError, KeyboardInterrupt) as error:
        print(f"no staff account changed: {error or 'no password'}", file=sys.stderr)
        return 1
    registry = build_registry()
    db = open_database(settings, registry)
    try:
        with db.cursor() as cr:
            env = Environment(cr, registry)
            if args.staff_command == "add":
                staffing.add_staff(env, args.name, args.role, password)
                print(f"staff {args.name} added as {args.role}")
            else:
                user = env["staff.user"].sudo().search([("name", "=", args.name)])
                if not user:
                    raise staffing.StaffError(f"no staff user named {args.name}")
                staffing.set_password(user, password)
                print(f"password of {args.name} changed; their sessions have ended")
    except staffing.StaffError as error:
        print(f"no staff account changed: {error}", file=sys.stderr)
        return 1
    finally:
        db.close()
    return 0


def cmd_demo(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.demo import run_journey

    return 0 if run_journey(args.url) else 1


def cmd_ledger(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host import ledger_command

    try:
        return ledger_command.run(settings, args.date, args.json, sys.stdout)
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2


def cmd_run(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.run import run_everything

    return run_everything(settings, args.host, args.port)


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="vantorel-host", description=__doc__.splitlines()[0])
    parser.add_argument("-v", "--verbose", action="store_true", help="log every request")
    commands = parser.add_subparsers(dest="command", required=True)

    serve = commands.add_parser("serve", help="serve the shop's routes")
    serve.add_argument("--host", default="127.0.0.1")
    serve.add_argument("--port", type=int, default=8069)
    serve.add_argument("--workers", type=int, default=1, help="processes (PostgreSQL only)")
    serve.set_defaults(func=cmd_serve)

    reconcile = commands.add_parser(
        "reconcile", help="one pass over every open payment, submission and refund"
    )
    reconcile.add_argument(
        "--dry-run", action="store_true", help="print what the pass would do, do nothing"
    )
    reconcile.set_defaults(func=cmd_reconcile)

    commands.add_parser("initdb", help="create or update the schema").set_defaults(
        func=cmd_initdb
    )
    commands.add_parser("seed", help="load the demo records").set_defaults(func=cmd_seed)

    imp = commands.add_parser("import", help="create or update records from JSON lines")
    imp.add_argument("model", help="model name, e.g. tuk.coupon")
    imp.add_argument("file", help="a file of JSON lines, or - for standard input")
    imp.set_defaults(func=cmd_import)

    exp = commands.add_parser("export", help="print records as JSON lines")
    exp.add_argument("model")
    exp.set_defaults(func=cmd_export)

    staff = commands.add_parser("staff", help="back-office staff accounts")
    staff_commands = staff.add_subparsers(dest="staff_command", required=True)
    staff_add = staff_commands.add_parser(
        "add", help="add a staff user; the password is asked, or read from standard input"
    )
    staff_add.add_argument("name")
    staff_add.add_argument("--role", choices=["manager", "clerk"], default="clerk")
    staff_password = staff_commands.add_parser("password", help="set a staff user's password")
    staff_password.add_argument("name")
    staff.set_defaults(func=cmd_staff)

    demo = commands.add_parser("demo", help="drive the customer journey against a running shop")
    demo.add_argument("--url", default="http://127.0.0.1:8069")
    demo.set_defaults(func=cmd_demo)

    ledger = commands.add_parser(
        "ledger", help="paid, delivered, refunded and outstanding money; exit 1 on a breach"
    )
    ledger.add_argument("--date", metavar="YYYY-MM-DD", help="shop day (Asia/Shanghai); today")
    ledger.add_argument("--json", action="store_true", help="one JSON object")
    ledger.set_defaults(func=cmd_ledger)

    run = commands.add_parser("run", help="simulators, demo database and the shop, together")
    run.add_argument("--host", default="127.0.0.1")
    run.add_argument("--port", type=int, default=8069)
    run.set_defaults(func=cmd_run)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    _use_utc()
    args = build_parser().parse_args(argv)
    logging.basicConfig(
        level=logging.INFO if args.verbose or args.command in ("serve", "run") else logging.WARNING,
        format="%(asctime)s %(levelname)s %(name)s: %(message)s",
    )
    return args.func(args, Settings.from_environ())


if __name__ == "__main__":
    sys.exit(main())
