"""``vantorel-host``: serve the shop, prepare its database, move records in and out.

Settings come from ``VANTOREL_*`` environment variables (see ``vantorel_host.config``).
"""

from __future__ import annotations

import argparse
import datetime
import logging
import os
import sys
import time
from collections.abc import Sequence
from typing import Any

from vantorel_host.config import Settings, SettingsError
from vantorel_host.errors import CommandError, describe
from vantorel_host.logs import LOG_FORMATS, LOG_LEVELS, configure_logging, print_to_log
from vantorel_host.serving import ServeOptions

_logger = logging.getLogger("vantorel_host")


def _use_utc() -> None:
    # The server's clock basis is UTC, as Odoo's: naive now() and create_date agree.
    os.environ["TZ"] = "UTC"
    time.tzset()


def serve_options(args: argparse.Namespace) -> ServeOptions:
    return ServeOptions(
        host=args.host,
        port=args.port,
        workers=args.workers,
        threads=args.threads,
        timeout=args.timeout,
        graceful_timeout=args.graceful_timeout,
        max_requests=args.max_requests,
        max_requests_jitter=args.max_requests_jitter,
        keep_alive=args.keep_alive,
    )


def startup_check(settings: Settings) -> None:
    """Warn of each configuration problem; in production, refuse to start while there is one."""
    from vantorel_host.check import configuration_problems
    from vantorel_host.shop import build_registry

    problems = configuration_problems(settings, build_registry())
    for problem in problems:
        _logger.warning("configuration: %s", problem)
    if problems and settings.production:
        raise CommandError(
            f"not serving: {len(problems)} configuration problem(s) listed above "
            "(VANTOREL_ENV=production); `vantorel-host check` lists them again"
        )


def cmd_serve(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.background import services
    from vantorel_host.serving import serve
    from vantorel_host.shop import build_registry, open_database, worker_app

    if args.workers > 1 and not settings.database_url.startswith("postgres"):
        raise CommandError(
            "several workers need PostgreSQL (VANTOREL_DATABASE_URL=postgresql://...)"
        )
    if not settings.production:
        # in development the master brings the schema up once; workers only connect.
        # Production changes the schema only through `vantorel-host initdb`.
        open_database(settings, build_registry()).close()
    startup_check(settings)
    return serve(
        lambda: worker_app(settings),
        serve_options(args),
        settings,
        services(settings),
        log_level=args.log_level,
    )


def cmd_reconcile(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.reconcile import Reconciler
    from vantorel_host.shop import build_registry, open_shop_database

    registry = build_registry()
    db = open_shop_database(settings, registry)
    try:
        report = Reconciler(db, registry, settings).run_pass(
            dry_run=args.dry_run, out=lambda line: print(line, flush=True)
        )
    finally:
        db.close()
    if not report.ran:
        raise CommandError(report.summary, status=3)
    print(report.summary)
    # a timer unit shows the pass as failed when an action failed (each is logged)
    return 1 if report.errors else 0


def cmd_check(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.check import configuration_problems
    from vantorel_host.shop import build_registry

    problems = configuration_problems(settings, build_registry())
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s)", file=sys.stderr)
        return 2
    print("configuration ok")
    return 0


def cmd_initdb(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.check import shown_url
    from vantorel_host.shop import build_registry, open_database

    open_database(settings, build_registry()).close()
    print(f"database ready: {shown_url(settings.database_url)}")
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
    from vantorel_host.records_io import RecordImportError, format_of, import_records
    from vantorel_host.shop import build_registry, open_shop_database

    file_format = args.format or ("jsonl" if args.file == "-" else format_of(args.file))
    registry = build_registry()
    db = open_shop_database(settings, registry)
    try:
        with (
            open(args.file, encoding="utf-8-sig", newline="")
            if args.file != "-"
            else (sys.stdin) as stream
        ):
            summary = import_records(
                db,
                registry,
                args.model,
                stream,
                key=args.key,
                file_format=file_format,
                dry_run=args.dry_run,
            )
    except RecordImportError as error:
        for problem in error.problems:
            print(problem, file=sys.stderr)
        print(f"nothing imported: {error}", file=sys.stderr)
        return 1
    except UnicodeDecodeError:
        raise CommandError(f"{args.file}: not UTF-8 text", status=1) from None
    finally:
        db.close()
    done = "would be" if args.dry_run else ""
    print(
        f"{args.model}: {summary.created} {done + ' ' if done else ''}created, "
        f"{summary.updated} {done + ' ' if done else ''}updated"
        + (" (dry run: nothing written)" if args.dry_run else "")
    )
    return 0


def cmd_coupons_issue(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.addon.helpers.coupons import CouponBatchError, batch_csv, issue_batch
    from vantorel_host.shop import build_registry, open_shop_database
    from vantorel_host.web.orm import Environment

    registry = build_registry()
    db = open_shop_database(settings, registry)
    try:
        # the file is opened first: a batch is only kept once its codes can be handed out
        out = open(args.output, "x", encoding="utf-8") if args.output != "-" else sys.stdout
        try:
            with db.cursor() as cr:
                coupons = issue_batch(
                    Environment(cr, registry), args.product, args.count, args.start, args.end
                )
                text = batch_csv(coupons)
                out.write(text)
                out.flush()
        except BaseException:
            if out is not sys.stdout:
                out.close()
                os.unlink(args.output)
            raise
    except CouponBatchError as error:
        raise CommandError(f"no coupon issued: {error}", status=1) from None
    except FileExistsError:
        raise CommandError(f"{args.output} exists already; name a new file", status=1) from None
    finally:
        db.close()
    if out is not sys.stdout:
        out.close()
        print(f"{args.count} coupons issued for product {args.product}: {args.output}")
    return 0


def cmd_export(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.records_io import export_records
    from vantorel_host.shop import build_registry, open_shop_database

    registry = build_registry()
    db = open_shop_database(settings, registry)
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
    from vantorel_host.shop import build_registry, open_shop_database
    from vantorel_host.web.orm import Environment

    try:
        password = _read_password()
    except (ValueError, EOFError, KeyboardInterrupt) as error:
        print(f"no staff account changed: {error or 'no password'}", file=sys.stderr)
        return 1
    registry = build_registry()
    db = open_shop_database(settings, registry)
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
        if args.bill:
            return ledger_command.run_bill(settings, args.bill, args.json, sys.stdout, sys.stderr)
        return ledger_command.run(settings, args.date, args.json, sys.stdout)
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2


def cmd_run(args: argparse.Namespace, settings: Settings) -> int:
    from vantorel_host.run import run_everything

    return run_everything(settings, serve_options(args), args.log_level)


def non_negative_integer(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text} is below 0")
    return value


def iso_date(text: str) -> datetime.date:
    try:
        return datetime.date.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a date (YYYY-MM-DD)") from None


def positive_integer(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is below 1")
    return value


def _add_serving_options(parser: argparse.ArgumentParser, several_workers: bool) -> None:
    defaults = ServeOptions()
    parser.add_argument("--host", default=defaults.host)
    parser.add_argument("--port", type=non_negative_integer, default=defaults.port)
    if several_workers:
        parser.add_argument(
            "--workers",
            type=positive_integer,
            default=defaults.workers,
            help="worker processes; more than one needs PostgreSQL (default %(default)s)",
        )
    else:
        parser.set_defaults(workers=1)
    parser.add_argument(
        "--threads",
        type=positive_integer,
        default=defaults.threads,
        help="requests one worker serves at once (default %(default)s)",
    )
    parser.add_argument(
        "--timeout",
        type=positive_integer,
        default=defaults.timeout,
        help="seconds a silent worker lives before it is replaced (default %(default)s)",
    )
    parser.add_argument(
        "--graceful-timeout",
        type=positive_integer,
        default=defaults.graceful_timeout,
        help="seconds requests in flight get to finish on SIGTERM (default %(default)s)",
    )
    parser.add_argument(
        "--max-requests",
        type=non_negative_integer,
        default=defaults.max_requests,
        help="replace a worker after this many requests; 0: never (default %(default)s)",
    )
    parser.add_argument(
        "--max-requests-jitter",
        type=non_negative_integer,
        default=defaults.max_requests_jitter,
        help="random spread of --max-requests, so workers are not replaced together",
    )
    parser.add_argument(
        "--keep-alive",
        type=non_negative_integer,
        default=defaults.keep_alive,
        help="seconds an idle connection is kept open (default %(default)s)",
    )


def build_parser() -> argparse.ArgumentParser:
    logging_options = argparse.ArgumentParser(add_help=False)
    logging_options.add_argument(
        "--log-level",
        choices=LOG_LEVELS,
        default=None,
        help="least severe level logged (default: info when serving, warning otherwise)",
    )
    logging_options.add_argument(
        "--log-format",
        choices=LOG_FORMATS,
        default="text",
        help="text lines, or one JSON object per line for log collectors",
    )
    parser = argparse.ArgumentParser(prog="vantorel-host", description=__doc__.splitlines()[0])
    parser.add_argument("-v", "--verbose", action="store_true", help="log at debug level")
    commands = parser.add_subparsers(dest="command", required=True)

    def command(name: str, **kwargs: Any) -> argparse.ArgumentParser:
        return commands.add_parser(name, parents=[logging_options], **kwargs)

    serve = command("serve", help="serve the shop's routes")
    _add_serving_options(serve, several_workers=True)
    serve.set_defaults(func=cmd_serve)

    command("initdb", help="create or update the schema").set_defaults(func=cmd_initdb)
    command(
        "check", help="list every problem of the configuration; exit 2 when there is one"
    ).set_defaults(func=cmd_check)
    command("seed", help="load the demo records").set_defaults(func=cmd_seed)

    imp = command("import", help="create or update records from JSON lines or CSV")
    imp.add_argument("model", help="model name, e.g. tuk.coupon")
    imp.add_argument("file", help="a file of JSON lines or CSV (*.csv), or - for standard input")
    imp.add_argument(
        "--key", metavar="FIELD", help="update the record with the same FIELD (e.g. code)"
    )
    imp.add_argument("--format", choices=["jsonl", "csv"], help="default: by the file's name")
    imp.add_argument("--dry-run", action="store_true", help="check every row, write nothing")
    imp.set_defaults(func=cmd_import)

    coupons = command("coupons", help="coupon batches")
    coupon_commands = coupons.add_subparsers(dest="coupons_command", required=True)
    issue = coupon_commands.add_parser(
        "issue", help="create COUNT coupons of unguessable codes for a product; CSV out"
    )
    issue.add_argument("--product", type=positive_integer, required=True, help="tuk.product id")
    issue.add_argument("--count", type=positive_integer, required=True)
    issue.add_argument("--start", type=iso_date, help="first valid day, YYYY-MM-DD")
    issue.add_argument("--end", type=iso_date, help="last valid day, YYYY-MM-DD")
    issue.add_argument(
        "--output", "-o", default="-", help="CSV file to create (default: standard output)"
    )
    issue.set_defaults(func=cmd_coupons_issue)

    exp = command("export", help="print records as JSON lines")
    exp.add_argument("model")
    exp.set_defaults(func=cmd_export)

    staff = command("staff", help="back-office staff accounts")
    staff_commands = staff.add_subparsers(dest="staff_command", required=True)
    staff_add = staff_commands.add_parser(
        "add", help="add a staff user; the password is asked, or read from standard input"
    )
    staff_add.add_argument("name")
    staff_add.add_argument("--role", choices=["manager", "clerk"], default="clerk")
    staff_password = staff_commands.add_parser("password", help="set a staff user's password")
    staff_password.add_argument("name")
    staff.set_defaults(func=cmd_staff)

    reconcile = command(
        "reconcile", help="one pass over every open payment, submission and refund"
    )
    reconcile.add_argument(
        "--dry-run", action="store_true", help="print what the pass would do, do nothing"
    )
    reconcile.set_defaults(func=cmd_reconcile)

    demo = command("demo", help="drive the customer journey against a running shop")
    demo.add_argument("--url", default="http://127.0.0.1:8069")
    demo.set_defaults(func=cmd_demo)

    ledger = command(
        "ledger", help="paid, delivered, refunded and outstanding money; exit 1 on a breach"
    )
    day = ledger.add_mutually_exclusive_group()
    day.add_argument("--date", metavar="YYYY-MM-DD", help="shop day (Asia/Shanghai); today")
    day.add_argument(
        "--bill", metavar="YYYY-MM-DD", help="compare that day with WeChat Pay's bills"
    )
    ledger.add_argument("--json", action="store_true", help="one JSON object")
    ledger.set_defaults(func=cmd_ledger)

    run = command("run", help="simulators, demo database and the shop, together")
    _add_serving_options(run, several_workers=False)
    run.set_defaults(func=cmd_run)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run one command; a bad setting or a mistake is one line on standard error, exit 1 or 2."""
    _use_utc()
    args = build_parser().parse_args(argv)
    serving = args.command in ("serve", "run")
    if args.log_level is None:
        args.log_level = "debug" if args.verbose else "info" if serving else "warning"
    configure_logging(args.log_level, args.log_format)
    if serving and args.log_format == "json":
        # the controllers' diagnostic prints become JSON lines too (a command's own output,
        # such as an export, stays on standard output)
        print_to_log()
    try:
        return args.func(args, Settings.from_environ())
    except SettingsError as error:
        print(f"vantorel-host: {error}", file=sys.stderr)
        return 2
    except CommandError as error:
        print(f"vantorel-host: {error}", file=sys.stderr)
        return error.status
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # the reader went away (`export ... | head`): nothing more to write, and no complaint
        # when the interpreter flushes standard output at exit
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except Exception as error:
        _logger.debug("%s failed", args.command, exc_info=True)
        print(f"vantorel-host: {describe(error)}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
