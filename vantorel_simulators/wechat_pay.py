"""WeChat Pay APIv3 for one merchant in public-key mode: JSAPI orders, refunds, order queries.

Every request must carry the merchant's ``WECHATPAY2-SHA256-RSA2048`` Authorization; every
reply and every notification is signed with the platform key, so that the merchant's SDK
verifies them exactly as it verifies WeChat Pay's own.
"""

from __future__ import annotations

import dataclasses
import gzip
import hashlib
import json
import random
import re
import secrets
import threading
import time
from typing import Any

import requests
from werkzeug.routing import Rule
from werkzeug.wrappers import Request, Response

from vantorel_simulators import wechat_pay_bills as bills
from vantorel_simulators.base import JSON_UTF8, Simulator, json_response
from vantorel_simulators.keys import WechatPayKeys
from vantorel_simulators.wechat_pay_crypto import (
    build_notification,
    load_private_key,
    load_public_key,
    parse_authorization,
    rfc3339_now,
    rsa_verify,
    signed_headers,
)

MAX_CLOCK_SKEW = 300  # seconds between the merchant's timestamp and ours
OUT_TRADE_NO = re.compile(r"^[0-9A-Za-z_\-|*]{6,32}$")
BILL_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
OUT_REFUND_NO = re.compile(r"^[0-9A-Za-z_\-|*@]{1,64}$")

TRADE_STATE_DESC = {
    "SUCCESS": "支付成功",
    "REFUND": "转入退款",
    "NOTPAY": "订单未支付",
    "CLOSED": "已关闭",
    "REVOKED": "已撤销（刷卡支付）",
    "USERPAYING": "用户支付中",
    "PAYERROR": "支付失败",
}


class ApiError(Exception):
    def __init__(self, status: int, code: str, message: str) -> None:
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


@dataclasses.dataclass
class Transaction:
    out_trade_no: str
    appid: str
    description: str
    notify_url: str
    total: int
    currency: str
    openid: str
    prepay_id: str
    attach: str = ""
    trade_state: str = "NOTPAY"
    transaction_id: str | None = None
    success_time: str | None = None
    refunded: int = 0


@dataclasses.dataclass
class Refund:
    out_refund_no: str
    refund_id: str
    out_trade_no: str
    transaction_id: str
    refund: int
    total: int
    notify_url: str | None
    reason: str | None
    create_time: str
    status: str = "PROCESSING"
    success_time: str | None = None


@dataclasses.dataclass
class Delivery:
    """One notification sent to a merchant's notify_url, and how the merchant answered."""

    url: str
    body: dict[str, Any]
    plaintext: dict[str, Any]
    status: int | None = None
    reply: str = ""
    error: str | None = None

    @property
    def acknowledged(self) -> bool:
        return self.status is not None and 200 <= self.status < 300


class WechatPay(Simulator):
    name = "wechat_pay"

    def __init__(
        self,
        *,
        mchid: str,
        merchant_public_key: str,
        merchant_serial: str,
        platform_private_key: str,
        public_key_id: str,
        apiv3_key: str,
        appids: set[str] | None = None,
    ) -> None:
        self.mchid = mchid
        self.merchant_serial = merchant_serial
        self.public_key_id = public_key_id
        self.apiv3_key = apiv3_key
        self._merchant_key = load_public_key(merchant_public_key)
        self._platform_key = load_private_key(platform_private_key)
        self._initial_appids = set(appids) if appids is not None else None
        self._delivered = threading.Condition()
        self._timers: list[threading.Timer] = []
        super().__init__()

    @classmethod
    def from_keys(cls, keys: WechatPayKeys, appids: set[str] | None = None) -> WechatPay:
        return cls(
            mchid=keys.mchid,
            merchant_public_key=keys.merchant_public_key,
            merchant_serial=keys.merchant_serial,
            platform_private_key=keys.platform_private_key,
            public_key_id=keys.public_key_id,
            apiv3_key=keys.apiv3_key,
            appids=appids,
        )

    def routes(self) -> list[Rule]:
        return [
            Rule("/v3/pay/transactions/jsapi", endpoint="jsapi_order", methods=["POST"]),
            Rule("/v3/refund/domestic/refunds", endpoint="refund", methods=["POST"]),
            Rule(
                "/v3/pay/transactions/out-trade-no/<out_trade_no>/close",
                endpoint="close_order",
                methods=["POST"],
            ),
            Rule(
                "/v3/pay/transactions/out-trade-no/<out_trade_no>",
                endpoint="query_order",
                methods=["GET"],
            ),
            Rule(
                "/v3/refund/domestic/refunds/<out_refund_no>",
                endpoint="query_refund",
                methods=["GET"],
            ),
            Rule("/v3/bill/tradebill", endpoint="trade_bill", methods=["GET"]),
            Rule("/v3/billdownload/file", endpoint="download_bill", methods=["GET"]),
            # Not WeChat's: lets a person running the demo play the paying user.
            Rule("/_simulator/pay/<out_trade_no>", endpoint="pay_by_hand", methods=["POST"]),
        ]

    def reset_state(self) -> None:
        for timer in getattr(self, "_timers", []):
            timer.cancel()
        self._timers = []
        self.transactions: dict[str, Transaction] = {}
        self.refunds: dict[str, Refund] = {}
        self.deliveries: list[Delivery] = []
        self.lost: list[dict[str, Any]] = []  # notifications never sent (lose_notifications)
        self.closed: list[str] = []  # out_trade_no of each order closed, in order
        self.bill_files: dict[str, bytes] = {}  # download token: the (gzipped) bill
        # Knobs.
        self.appids: set[str] | None = (
            set(self._initial_appids) if self._initial_appids is not None else None
        )
        self.auto_refund_notify = True  # complete each refund and notify it by itself
        self.refund_notify_delay = 0.5  # seconds; the merchant's transaction commits first
        self.auto_pay_after: float | None = None  # pay each new order after this many seconds
        self.notify_timeout = 5.0
        self.lose_notifications = 0  # the next N notifications are lost on the way
        self.fail_refund_calls = 0  # the next N refund requests fail with SYSTEM_ERROR
        # Faults at a rate, for load runs: drawn at random for each payment notification, and
        # for the first request of each refund number (its retry then goes through).
        self.lose_notification_share = 0.0
        self.refund_failure_share = 0.0
        self.refund_calls_failed = 0
        self._refund_numbers_tried: set[str] = set()
        self.refund_outcome = "SUCCESS"  # how automatically completed refunds end: or ABNORMAL

    # -- knobs ------------------------------------------------------------------------------
    def simulate_payment(
        self, out_trade_no: str, trade_state: str = "SUCCESS", *, corrupt_tag: bool = False
    ) -> Delivery:
        """The user pays ``out_trade_no``: its state changes and WeChat notifies the merchant."""
        with self._lock:
            transaction = self.transactions[out_trade_no]
            if transaction.trade_state == "CLOSED":
                raise ValueError(f"order {out_trade_no} is closed and cannot be paid")
            transaction.trade_state = trade_state
            if trade_state == "SUCCESS":
                transaction.transaction_id = transaction.transaction_id or _transaction_id()
                transaction.success_time = rfc3339_now()
            plaintext = self._transaction_view(transaction)
            url = transaction.notify_url
        return self._notify(url, plaintext, refund=False, corrupt_tag=corrupt_tag)

    def payment_notification(
        self, out_trade_no: str, trade_state: str = "SUCCESS"
    ) -> tuple[bytes, dict[str, str]]:
        """The user pays ``out_trade_no``; the notification's body and signed headers are
        handed back instead of sent, for a test to deliver (as often as WeChat Pay may)."""
        with self._lock:
            transaction = self.transactions[out_trade_no]
            transaction.trade_state = trade_state
            if trade_state == "SUCCESS":
                transaction.transaction_id = transaction.transaction_id or _transaction_id()
                transaction.success_time = rfc3339_now()
            plaintext = self._transaction_view(transaction)
        body = build_notification(plaintext, self.apiv3_key)
        raw = json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers = signed_headers(self._platform_key, self.public_key_id, raw, int(time.time()))
        headers["Content-Type"] = "application/json"
        return raw, headers

    def send_refund_notification(
        self, out_refund_no: str, refund_status: str = "SUCCESS", *, corrupt_tag: bool = False
    ) -> Delivery:
        """Complete refund ``out_refund_no`` with this status and notify the merchant."""
        with self._lock:
            refund = self.refunds[out_refund_no]
            refund.status = refund_status
            if refund_status == "SUCCESS":
                refund.success_time = rfc3339_now()
            plaintext = {
                "mchid": self.mchid,
                "out_trade_no": refund.out_trade_no,
                "transaction_id": refund.transaction_id,
                "out_refund_no": refund.out_refund_no,
                "refund_id": refund.refund_id,
                "refund_status": refund_status,
                "success_time": refund.success_time,
                "user_received_account": "支付用户零钱",
                "amount": {
                    "total": refund.total,
                    "refund": refund.refund,
                    "payer_total": refund.total,
                    "payer_refund": refund.refund,
                },
            }
            url = refund.notify_url
        if not url:
            raise ValueError(f"refund {out_refund_no} was requested without a notify_url")
        return self._notify(url, plaintext, refund=True, corrupt_tag=corrupt_tag)

    def wait_for_deliveries(self, count: int, timeout: float = 5.0) -> list[Delivery]:
        """Wait until at least ``count`` notifications were sent; returns them all."""
        deadline = time.monotonic() + timeout
        with self._delivered:
            while len(self.deliveries) < count:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(
                        f"{len(self.deliveries)} of {count} notifications sent in {timeout}s"
                    )
                self._delivered.wait(remaining)
            return list(self.deliveries)

    # -- endpoints --------------------------------------------------------------------------
    def jsapi_order(self, request: Request) -> Response:
        try:
            body = self._authenticated_json(request)
            appid = _text(body, "appid")
            if _text(body, "mchid") != self.mchid:
                raise ApiError(400, "MCH_NOT_EXISTS", "商户号不存在")
            if self.appids is not None and appid not in self.appids:
                raise ApiError(400, "APPID_MCHID_NOT_MATCH", "appid和mch_id不匹配")
            description = _text(body, "description")
            if len(description) > 127:
                raise ApiError(400, "PARAM_ERROR", "description 长度超过限制")
            out_trade_no = _text(body, "out_trade_no")
            if not OUT_TRADE_NO.match(out_trade_no):
                raise ApiError(400, "PARAM_ERROR", "out_trade_no 格式不正确")
            notify_url = _text(body, "notify_url")
            if not notify_url.startswith(("http://", "https://")):
                raise ApiError(400, "PARAM_ERROR", "notify_url 格式不正确")
            total, currency = _amount(body, "total")
            payer = body.get("payer")
            openid = payer.get("openid") if isinstance(payer, dict) else None
            if not isinstance(openid, str) or not openid:
                raise ApiError(400, "PARAM_ERROR", "输入源“/body/payer/openid”必填性规则校验失败")
            with self._lock:
                existing = self.transactions.get(out_trade_no)
                if existing is not None:
                    if existing.trade_state in ("SUCCESS", "REFUND"):
                        raise ApiError(400, "ORDERPAID", "该订单已支付")
                    if existing.trade_state == "CLOSED":
                        raise ApiError(400, "ORDER_CLOSED", "订单已关闭")
                    same = (existing.appid, existing.description, existing.total, existing.openid)
                    if same != (appid, description, total, openid):
                        raise ApiError(403, "OUT_TRADE_NO_USED", "商户订单号重复")
                    return self._reply({"prepay_id": existing.prepay_id})
                transaction = Transaction(
                    out_trade_no=out_trade_no,
                    appid=appid,
                    description=description,
                    notify_url=notify_url,
                    total=total,
                    currency=currency,
                    openid=openid,
                    prepay_id="wx" + time.strftime("%d%H%M%S") + secrets.token_hex(12),
                    attach=str(body.get("attach") or ""),
                )
                self.transactions[out_trade_no] = transaction
                if self.auto_pay_after is not None:
                    self._schedule(self.auto_pay_after, self._pay_scheduled, out_trade_no)
            return self._reply({"prepay_id": transaction.prepay_id})
        except ApiError as error:
            return self._error(error)

    def close_order(self, request: Request, out_trade_no: str) -> Response:
        try:
            body = self._authenticated_json(request)
            if _text(body, "mchid") != self.mchid:
                raise ApiError(400, "PARAM_ERROR", "mchid 与请求商户号不一致")
            with self._lock:
                transaction = self.transactions.get(out_trade_no)
                if transaction is None:
                    raise ApiError(404, "ORDER_NOT_EXIST", "订单不存在")
                if transaction.trade_state in ("SUCCESS", "REFUND"):
                    raise ApiError(400, "ORDERPAID", "订单已支付")
                transaction.trade_state = "CLOSED"
                self.closed.append(out_trade_no)
            return self._reply_empty()
        except ApiError as error:
            return self._error(error)

    def query_order(self, request: Request, out_trade_no: str) -> Response:
        try:
            self._authenticate(request, b"")
            if request.args.get("mchid") != self.mchid:
                raise ApiError(400, "PARAM_ERROR", "mchid 与请求商户号不一致")
            with self._lock:
                transaction = self.transactions.get(out_trade_no)
                if transaction is None:
                    raise ApiError(404, "ORDER_NOT_EXIST", "订单不存在")
                return self._reply(self._transaction_view(transaction))
        except ApiError as error:
            return self._error(error)

    def refund(self, request: Request) -> Response:
        try:
            body = self._authenticated_json(request)
            out_refund_no = _text(body, "out_refund_no")
            if not OUT_REFUND_NO.match(out_refund_no):
                raise ApiError(400, "PARAM_ERROR", "out_refund_no 格式不正确")
            refund_amount, _ = _amount(body, "refund")
            total, _ = _amount(body, "total")
            notify_url = body.get("notify_url")
            if notify_url is not None and not str(notify_url).startswith(("http://", "https://")):
                raise ApiError(400, "PARAM_ERROR", "notify_url 格式不正确")
            with self._lock:
                first_try = out_refund_no not in self._refund_numbers_tried
                self._refund_numbers_tried.add(out_refund_no)
                if self.fail_refund_calls > 0 or (
                    first_try and random.random() < self.refund_failure_share
                ):
                    self.fail_refund_calls = max(0, self.fail_refund_calls - 1)
                    self.refund_calls_failed += 1
                    raise ApiError(500, "SYSTEM_ERROR", "系统错误")
                transaction = self._refunded_transaction(body)
                existing = self.refunds.get(out_refund_no)
                if existing is not None:
                    if (existing.out_trade_no, existing.refund, existing.total) != (
                        transaction.out_trade_no, refund_amount, total
                    ):
                        raise ApiError(400, "INVALID_REQUEST", "退款单号重复，请求参数不一致")
                    return self._reply(self._refund_view(existing))
                if transaction.trade_state not in ("SUCCESS", "REFUND"):
                    raise ApiError(400, "INVALID_REQUEST", "订单未支付，不能申请退款")
                if total != transaction.total:
                    raise ApiError(400, "INVALID_REQUEST", "订单金额与原订单金额不一致")
                if refund_amount > transaction.total - transaction.refunded:
                    raise ApiError(400, "INVALID_REQUEST", "申请退款金额超过订单可退金额")
                refund = Refund(
                    out_refund_no=out_refund_no,
                    refund_id="50" + "".join(secrets.choice("0123456789") for _ in range(27)),
                    out_trade_no=transaction.out_trade_no,
                    transaction_id=transaction.transaction_id or "",
                    refund=refund_amount,
                    total=total,
                    notify_url=notify_url,
                    reason=body.get("reason"),
                    create_time=rfc3339_now(),
                )
                self.refunds[out_refund_no] = refund
                transaction.refunded += refund_amount
                transaction.trade_state = "REFUND"
                reply = self._refund_view(refund)
                if self.auto_refund_notify and notify_url:
                    self._schedule(self.refund_notify_delay, self._send_scheduled_refund,
                                   out_refund_no)
            return self._reply(reply)
        except ApiError as error:
            return self._error(error)

    def query_refund(self, request: Request, out_refund_no: str) -> Response:
        try:
            self._authenticate(request, b"")
            with self._lock:
                refund = self.refunds.get(out_refund_no)
                if refund is None:
                    raise ApiError(404, "RESOURCE_NOT_EXISTS", "退款单不存在")
                return self._reply(self._refund_view(refund))
        except ApiError as error:
            return self._error(error)

    def trade_bill(self, request: Request) -> Response:
        """The address and SHA1 of the day's bill, served from our records as they are now."""
        try:
            self._authenticate(request, b"")
            bill_date = request.args.get("bill_date", "")
            if not BILL_DATE.match(bill_date):
                raise ApiError(400, "PARAM_ERROR", "bill_date 格式不正确")
            bill_type = request.args.get("bill_type", "ALL")
            if bill_type not in bills.BILL_TYPES:
                raise ApiError(400, "PARAM_ERROR", "bill_type 取值不正确")
            tar_type = request.args.get("tar_type")
            if tar_type not in (None, "GZIP"):
                raise ApiError(400, "PARAM_ERROR", "tar_type 取值不正确")
            with self._lock:
                text = bills.render_trade_bill(
                    bill_type, bill_date, self.mchid,
                    self.transactions.values(), self.refunds.values(),
                )
                if text is None:
                    raise ApiError(400, "NO_STATEMENT_EXIST", "账单文件不存在")
                raw = text.encode("utf-8")
                token = secrets.token_urlsafe(24)
                self.bill_files[token] = gzip.compress(raw) if tar_type else raw
            return self._reply({
                "hash_type": "SHA1",
                "hash_value": hashlib.sha1(raw).hexdigest(),
                "download_url": request.host_url + "v3/billdownload/file?token=" + token,
            })
        except ApiError as error:
            return self._error(error)

    def download_bill(self, request: Request) -> Response:
        """The bill file itself: a data stream, not signed (the hash stands for it)."""
        try:
            self._authenticate(request, b"")
            with self._lock:
                content = self.bill_files.get(request.args.get("token", ""))
            if content is None:
                raise ApiError(400, "INVALID_REQUEST", "下载链接已失效")
            return Response(content, content_type="application/octet-stream")
        except ApiError as error:
            return self._error(error)

    def pay_by_hand(self, request: Request, out_trade_no: str) -> Response:
        if out_trade_no not in self.transactions:
            return json_response({"error": f"no order {out_trade_no}"}, status=404)
        delivery = self.simulate_payment(out_trade_no, request.args.get("trade_state", "SUCCESS"))
        return json_response({"notify_url": delivery.url, "status": delivery.status,
                              "reply": delivery.reply, "error": delivery.error})

    # -- request authentication -----------------------------------------------------------
    def _authenticated_json(self, request: Request) -> dict[str, Any]:
        body = request.get_data()
        self._authenticate(request, body)
        try:
            parsed = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "PARAM_ERROR", "请求体不是合法的JSON") from None
        if not isinstance(parsed, dict):
            raise ApiError(400, "PARAM_ERROR", "请求体不是JSON对象")
        return parsed

    def _authenticate(self, request: Request, body: bytes) -> None:
        fields = parse_authorization(request.headers.get("Authorization", ""))
        if fields is None:
            raise ApiError(401, "SIGN_ERROR", "Authorization 缺失或认证类型不正确")
        missing = {"mchid", "nonce_str", "signature", "timestamp", "serial_no"} - fields.keys()
        if missing:
            raise ApiError(401, "SIGN_ERROR", "Authorization 缺少 " + ", ".join(sorted(missing)))
        if fields["mchid"] != self.mchid:
            raise ApiError(401, "SIGN_ERROR", "商户号与签名信息不一致")
        if fields["serial_no"] != self.merchant_serial:
            raise ApiError(401, "SIGN_ERROR", "商户证书序列号有误")
        if not fields["timestamp"].isdigit() or (
            abs(int(fields["timestamp"]) - time.time()) > MAX_CLOCK_SKEW
        ):
            raise ApiError(401, "SIGN_ERROR", "签名时间戳已过期")
        serial = request.headers.get("Wechatpay-Serial")
        if serial is not None and serial != self.public_key_id:
            raise ApiError(400, "PARAM_ERROR", "Wechatpay-Serial 与微信支付公钥ID不一致")
        uri = request.environ.get("RAW_URI") or request.full_path.rstrip("?")
        message = (
            f"{request.method}\n{uri}\n{fields['timestamp']}\n{fields['nonce_str']}\n"
            f"{body.decode('utf-8', errors='replace')}\n"
        )
        if not rsa_verify(self._merchant_key, message, fields["signature"]):
            raise ApiError(401, "SIGN_ERROR", "签名错误")

    # -- views of the state -----------------------------------------------------------------
    def _refunded_transaction(self, body: dict[str, Any]) -> Transaction:
        transaction_id = body.get("transaction_id")
        out_trade_no = body.get("out_trade_no")
        if transaction_id:
            for transaction in self.transactions.values():
                if transaction.transaction_id == transaction_id:
                    if out_trade_no and out_trade_no != transaction.out_trade_no:
                        raise ApiError(400, "INVALID_REQUEST", "微信订单号与商户订单号不匹配")
                    return transaction
            raise ApiError(404, "RESOURCE_NOT_EXISTS", "订单不存在")
        if out_trade_no:
            found = self.transactions.get(out_trade_no)
            if found is None:
                raise ApiError(404, "RESOURCE_NOT_EXISTS", "订单不存在")
            return found
        raise ApiError(400, "PARAM_ERROR", "transaction_id 和 out_trade_no 必须二选一")

    def _transaction_view(self, transaction: Transaction) -> dict[str, Any]:
        view: dict[str, Any] = {
            "appid": transaction.appid,
            "mchid": self.mchid,
            "out_trade_no": transaction.out_trade_no,
            "trade_state": transaction.trade_state,
            "trade_state_desc": TRADE_STATE_DESC.get(transaction.trade_state, ""),
            "attach": transaction.attach,
            "amount": {"total": transaction.total, "currency": transaction.currency},
            "payer": {"openid": transaction.openid},
        }
        if transaction.transaction_id:
            view.update(
                transaction_id=transaction.transaction_id,
                trade_type="JSAPI",
                bank_type="OTHERS",
                success_time=transaction.success_time,
            )
            view["amount"].update(payer_total=transaction.total, payer_currency="CNY")
        return view

    def _refund_view(self, refund: Refund) -> dict[str, Any]:
        view: dict[str, Any] = {
            "refund_id": refund.refund_id,
            "out_refund_no": refund.out_refund_no,
            "transaction_id": refund.transaction_id,
            "out_trade_no": refund.out_trade_no,
            "channel": "ORIGINAL",
            "user_received_account": "支付用户零钱",
            "create_time": refund.create_time,
            "status": refund.status,
            "funds_account": "AVAILABLE",
            "amount": {
                "total": refund.total,
                "refund": refund.refund,
                "payer_total": refund.total,
                "payer_refund": refund.refund,
                "settlement_total": refund.total,
                "settlement_refund": refund.refund,
                "discount_refund": 0,
                "currency": "CNY",
            },
            "promotion_detail": [],
        }
        if refund.success_time:
            view["success_time"] = refund.success_time
        return view

    # -- replies and notifications ----------------------------------------------------------
    def _reply(self, payload: dict[str, Any], status: int = 200) -> Response:
        body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
        headers = signed_headers(self._platform_key, self.public_key_id, body, int(time.time()))
        headers["Request-ID"] = secrets.token_hex(16)
        return Response(body, status=status, content_type=JSON_UTF8, headers=headers)

    def _reply_empty(self) -> Response:
        """204 No Content, signed over the empty body as WeChat Pay signs it."""
        headers = signed_headers(self._platform_key, self.public_key_id, b"", int(time.time()))
        headers["Request-ID"] = secrets.token_hex(16)
        return Response(b"", status=204, headers=headers)

    def _error(self, error: ApiError) -> Response:
        return self._reply({"code": error.code, "message": error.message}, error.status)

    def _schedule(self, delay: float, action: Any, key: str) -> None:
        timer = threading.Timer(delay, action, args=(key,))
        timer.daemon = True
        self._timers.append(timer)
        timer.start()

    def _send_scheduled_refund(self, out_refund_no: str) -> None:
        try:
            self.send_refund_notification(out_refund_no, self.refund_outcome)
        except KeyError:
            pass  # the simulator was reset in between

    def _pay_scheduled(self, out_trade_no: str) -> None:
        try:
            if self.transactions[out_trade_no].trade_state == "NOTPAY":
                self.simulate_payment(out_trade_no)
        except KeyError:
            pass

    def _notify(
        self, url: str, plaintext: dict[str, Any], *, refund: bool, corrupt_tag: bool
    ) -> Delivery:
        body = build_notification(plaintext, self.apiv3_key, refund=refund, corrupt_tag=corrupt_tag)
        raw = json.dumps(body, ensure_ascii=False).encode("utf-8")
        headers = signed_headers(self._platform_key, self.public_key_id, raw, int(time.time()))
        headers["Content-Type"] = "application/json"
        headers["User-Agent"] = "Mozilla/4.0"
        delivery = Delivery(url, body, plaintext)
        with self._lock:
            by_share = not refund and random.random() < self.lose_notification_share
            lose = self.lose_notifications > 0 or by_share
            if lose:
                self.lose_notifications = max(0, self.lose_notifications - 1)
                self.lost.append(plaintext)
        if lose:
            delivery.error = "lost on the way"
            return delivery
        try:
            reply = requests.post(url, data=raw, headers=headers, timeout=self.notify_timeout)
            delivery.status, delivery.reply = reply.status_code, reply.text
        except requests.RequestException as error:
            delivery.error = f"{type(error).__name__}: {error}"
        with self._delivered:
            self.deliveries.append(delivery)
            self._delivered.notify_all()
        return delivery


def _text(body: dict[str, Any], key: str) -> str:
    value = body.get(key)
    if not isinstance(value, str) or not value:
        raise ApiError(400, "PARAM_ERROR", f"输入源“/body/{key}”映射到值字段必填性规则校验失败")
    return value


def _amount(body: dict[str, Any], key: str) -> tuple[int, str]:
    amount = body.get("amount")
    value = amount.get(key) if isinstance(amount, dict) else None
    # JSON 1.0 decodes to a float: WeChat Pay accepts whole numbers of fen only.
    if (
        not isinstance(amount, dict)
        or not isinstance(value, int)
        or isinstance(value, bool)
        or value <= 0
    ):
        raise ApiError(400, "PARAM_ERROR", f"输入源“/body/amount/{key}”映射到值字段类型校验失败")
    currency = amount.get("currency", "CNY")
    if currency != "CNY":
        raise ApiError(400, "PARAM_ERROR", "currency 仅支持 CNY")
    return value, currency


def _transaction_id() -> str:
    digits = "".join(secrets.choice("0123456789") for _ in range(16))
    return "4200" + time.strftime("%Y%m%d") + digits
