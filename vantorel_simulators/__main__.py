"""``python -m vantorel_simulators``: serve the five simulators until interrupted.

Prints where each listens and the ``VANTOREL_*`` settings that point a host at them; with
``--env-file`` also writes those settings to a file that a shell or the host can read.
"""

from __future__ import annotations

import argparse
import signal
import sys
import threading
from pathlib import Path

from vantorel_simulators import keys as key_files
from vantorel_simulators.keys import WechatPayKeys, load_or_create_keys, write_private
from vantorel_simulators.suite import SimulatorSuite, seed_demo_logins, start_all

DEFAULT_PORTS = {"wechat": 8072, "pay": 8073, "geocoder": 8074, "ordering": 8071, "relay": 8075}


def host_settings(suite: SimulatorSuite, keys: WechatPayKeys, keys_dir: Path) -> dict[str, str]:
    """The host's settings for these simulators, as environment variables."""
    return {
        "VANTOREL_WECHAT_API_URL": suite.wechat.url,
        "VANTOREL_WECHAT_PAY_API_URL": suite.pay.url,
        "VANTOREL_GEOCODER_URL": suite.geocoder.url,
        "VANTOREL_ORDERING_URL": suite.ordering.url,
        "VANTOREL_RELAY_URL": suite.relay.url,
        "VANTOREL_WECHAT_PAY_MCHID": keys.mchid,
        "VANTOREL_WECHAT_PAY_PRIVATE_KEY": str(keys_dir / key_files.MERCHANT_PRIVATE_KEY_FILE),
        "VANTOREL_WECHAT_PAY_CERT_SERIAL": keys.merchant_serial,
        "VANTOREL_WECHAT_PAY_PUBLIC_KEY": str(keys_dir / key_files.PLATFORM_PUBLIC_KEY_FILE),
        "VANTOREL_WECHAT_PAY_PUBLIC_KEY_ID": keys.public_key_id,
        "VANTOREL_WECHAT_PAY_APIV3_KEY": keys.apiv3_key,
    }


def parse_arguments(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="python -m vantorel_simulators", description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    for name, port in DEFAULT_PORTS.items():
        parser.add_argument(f"--{name}-port", type=int, default=port,
                            help=f"port of the {name} simulator (default {port}; 0: any)")
    parser.add_argument("--keys-dir", type=Path, default=Path("var/simulators"),
                        help="where the WeChat Pay key set is kept (created on first run)")
    parser.add_argument("--env-file", type=Path, help="write the host's settings to this file")
    parser.add_argument("--log-requests", action="store_true", help="log every request")
    parser.add_argument("--auto-pay", type=float, metavar="SECONDS",
                        help="pay every new WeChat Pay order by itself after SECONDS")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> int:
    args = parse_arguments(argv)
    keys_dir = args.keys_dir.resolve()
    keys = load_or_create_keys(keys_dir)
    ports = {name: getattr(args, f"{name}_port") for name in DEFAULT_PORTS}
    try:
        suite = start_all(keys, host=args.host, ports=ports, quiet=not args.log_requests)
    except OSError as error:
        print(f"cannot start the simulators: {error}", file=sys.stderr)
        return 1
    seed_demo_logins(suite.wechat.app)
    suite.pay.app.auto_pay_after = args.auto_pay
    settings = host_settings(suite, keys, keys_dir)
    for name, served in suite:
        print(f"{name:>9} simulator listening on {served.url}", flush=True)
    print(f"      pay an order by hand: curl -X POST {suite.pay.url}/_simulator/pay/ORDER_NAME",
          flush=True)
    if args.env_file:
        args.env_file.parent.mkdir(parents=True, exist_ok=True)
        write_private(args.env_file, "".join(f"{k}={v}\n" for k, v in settings.items()))
        print(f"host settings written to {args.env_file}", flush=True)
    else:
        for key, value in settings.items():
            print(f"{key}={value}", flush=True)

    stopped = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stopped.set())
    stopped.wait()
    suite.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
