"""The framework over real HTTP: arguments, raw bodies, methods, CORS, errors, transactions."""

from __future__ import annotations

import json
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests
import werkzeug.exceptions
import werkzeug.test

from vantorel_host.addon.helpers import create_api_log
from vantorel_host.addon.models import MODELS
from vantorel_host.web import http
from vantorel_host.web.app import Application
from vantorel_host.web.orm import Registry
from vantorel_simulators.server import start

ROUTE = {"auth": "public", "cors": "*", "csrf": False, "methods": ["POST"]}


class Probe(http.Controller):
    """A controller exercising what the shop's controllers rely on."""

    attempts = 0
    conflict_once: object = None

    @http.route("/api/echo", **ROUTE)
    def echo(self, **post):
        body = {"params": post, "data": http.request.httprequest.data.decode()}
        return http.Response(json.dumps(body), content_type="application/json")

    @http.route("/api/nothing", **ROUTE)
    def nothing(self, **post):
        return None

    @http.route("/api/fail", **ROUTE)
    def fail(self, **post):
        http.request.env["keyword.config"].sudo().create({"name": "written-before-failure"})
        create_api_log(log_title="before failure", log_role="test", log=post)
        raise RuntimeError("secret internals")

    @http.route("/api/keep", **ROUTE)
    def keep(self, **post):
        http.request.env["keyword.config"].sudo().create({"name": "kept-first"})
        http.request.env["keyword.config"].sudo().create({"name": post["name"]})
        return http.Response("kept")

    @http.route("/api/bump", **ROUTE)
    def bump(self, **post):
        type(self).attempts += 1
        env = http.request.env
        config = env["keyword.config"].sudo().search([("name", "=", "counter")])
        value = int(config.keyword)
        if type(self).conflict_once:
            # Another transaction changes the row after this one took its snapshot.
            type(self).conflict_once()
            type(self).conflict_once = None
        config.keyword = str(value + 1)
        return http.Response(config.keyword)

    @http.route("/api/bump_caught", **ROUTE)
    def bump_caught(self, **post):
        """Like bump, but swallowing every error of its write as careless handlers do."""
        type(self).attempts += 1
        cr = http.request.env.cr
        cr.execute("SELECT keyword FROM keyword_config WHERE name = 'counter'")
        value = int(cr.fetchone()[0])
        create_api_log(log_title="bump", log_role="test", log=type(self).attempts)
        if type(self).conflict_once:
            type(self).conflict_once()
            type(self).conflict_once = None
        try:
            cr.execute(
                "UPDATE keyword_config SET keyword = %s WHERE name = 'counter'", [str(value + 1)]
            )
        except Exception:
            try:  # writes again in the aborted transaction
                cr.execute("UPDATE keyword_config SET keyword = 'x' WHERE name = 'counter'")
            except Exception:
                pass
            if post.get("then") == "raise":
                raise KeyError("a later error hiding the conflict") from None
        return http.Response(str(value + 1))


@pytest.fixture
def served(backend, make_database):
    registry = Registry(MODELS)
    db = make_database(registry, backend)
    server = start(Application(db, registry, [Probe]))
    Probe.attempts = 0
    try:
        yield server.url, db, registry
    finally:
        server.stop()


def test_arguments_come_from_query_then_form_as_text(served):
    url, *_ = served
    reply = requests.post(url + "/api/echo?a=query&b=1&b=2", data={"a": "form", "c": "3"})
    assert reply.json() == {"params": {"a": "form", "b": "1", "c": "3"}, "data": ""}


def test_json_body_is_read_raw_and_adds_no_arguments(served):
    url, *_ = served
    body = json.dumps({"token": "t", "x": [1, 2]})
    reply = requests.post(
        url + "/api/echo", data=body, headers={"Content-Type": "application/json"}
    )
    assert reply.json() == {"params": {}, "data": body}


def test_other_methods_are_refused_without_calling_the_handler(served):
    url, *_ = served
    reply = requests.get(url + "/api/fail")
    assert reply.status_code == 405
    assert reply.headers["Allow"] == "POST"


def test_cors_headers_and_preflight(served):
    url, *_ = served
    reply = requests.post(url + "/api/nothing")
    assert (reply.status_code, reply.content) == (200, b"")
    assert reply.headers["Access-Control-Allow-Origin"] == "*"
    assert reply.headers["Access-Control-Allow-Methods"] == "POST"

    preflight = requests.options(url + "/api/fail", headers={"Origin": "http://shop.test"})
    assert preflight.status_code == 204
    assert preflight.headers["Access-Control-Allow-Origin"] == "*"
    assert preflight.headers["Access-Control-Allow-Methods"] == "POST"
    assert preflight.headers["Access-Control-Max-Age"] == "86400"
    assert preflight.headers["Access-Control-Allow-Headers"] == (
        "Origin, X-Requested-With, Content-Type, Accept, Authorization"
    )


def test_unknown_path_answers_404(served):
    url, *_ = served
    assert requests.post(url + "/api/none").status_code == 404


# Routed paths are looked up in a dict before the URL map: near misses must still get what
# the URL map says of them.
NEAR_MISSES = ["/api/echo", "/api/echo/", "/API/echo", "/api//echo", "/api/echo%20", "/api"]


@pytest.mark.parametrize("path", NEAR_MISSES)
def test_paths_are_matched_as_the_url_map_matches_them(backend, make_database, path):
    registry = Registry(MODELS)
    app = Application(make_database(registry, backend), registry, [Probe])
    environ = werkzeug.test.EnvironBuilder(method="POST", path=path).get_environ()
    try:
        app.url_map.bind_to_environ(environ).match(method=None)
        expected = 200
    except werkzeug.exceptions.HTTPException as error:
        expected = error.code
    reply = werkzeug.test.Client(app).post(path)
    assert reply.status_code == expected, reply.get_data(as_text=True)


def test_failing_handler_rolls_back_but_keeps_its_api_log(served):
    url, db, registry = served
    from vantorel_host.web.orm import Environment

    reply = requests.post(url + "/api/fail", data={"k": "v"})
    assert reply.status_code == 500
    assert reply.json() == {"code": 500, "message": "internal server error"}
    assert "secret" not in reply.text
    with db.cursor() as cr:
        env = Environment(cr, registry)
        assert not env["keyword.config"].search([("name", "=", "written-before-failure")])
        logs = env["api.log"].search([("log_title", "=", "before failure")])
        assert [(log.log_role, json.loads(log.log)) for log in logs] == [("test", {"k": "v"})]


def test_a_nul_character_is_refused_alike_on_both_databases_and_nothing_kept(served):
    url, db, registry = served
    from vantorel_host.web.orm import Environment

    reply = requests.post(url + "/api/keep", data={"name": "a\x00b"})
    assert reply.status_code == 200
    assert reply.json() == {"code": 400, "message": "name: must not contain a NUL character"}
    with db.cursor() as cr:
        assert not Environment(cr, registry)["keyword.config"].search([])


def test_nameless_multipart_parts_are_no_arguments(served):
    url, *_ = served
    body = (
        b"--XX\r\nContent-Disposition: form-data\r\n\r\nnameless\r\n"
        b'--XX\r\nContent-Disposition: form-data; name="a"\r\n\r\n1\r\n--XX--\r\n'
    )
    headers = {"Content-Type": "multipart/form-data; boundary=XX"}
    reply = requests.post(url + "/api/echo", data=body, headers=headers)
    assert reply.json() == {"params": {"a": "1"}, "data": ""}


def test_serialisation_conflict_retries_the_whole_request(served, backend):
    if backend != "postgresql":
        pytest.skip("snapshot conflicts are a PostgreSQL matter")
    url, db, registry = served
    with db.cursor() as cr:
        cr.execute("INSERT INTO keyword_config (name, keyword) VALUES ('counter', '0')")

    def concurrent_update():
        def run():
            with db.cursor() as cr:
                cr.execute("UPDATE keyword_config SET keyword = '10' WHERE name = 'counter'")

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()

    Probe.conflict_once = concurrent_update
    reply = requests.post(url + "/api/bump")
    assert (reply.status_code, reply.text) == (200, "11")
    assert Probe.attempts == 2


@pytest.mark.parametrize("then", ["answer", "raise"])
def test_a_conflict_caught_by_the_handler_still_retries_the_request(served, backend, then):
    if backend != "postgresql":
        pytest.skip("snapshot conflicts are a PostgreSQL matter")
    url, db, registry = served
    from vantorel_host.web.orm import Environment

    with db.cursor() as cr:
        cr.execute("INSERT INTO keyword_config (name, keyword) VALUES ('counter', '0')")

    def concurrent_update():
        def run():
            with db.cursor() as cr:
                cr.execute("UPDATE keyword_config SET keyword = '10' WHERE name = 'counter'")

        thread = threading.Thread(target=run)
        thread.start()
        thread.join()

    Probe.attempts = 0
    Probe.conflict_once = concurrent_update
    reply = requests.post(url + "/api/bump_caught", data={"then": then})
    assert (reply.status_code, reply.text) == (200, "11")
    assert Probe.attempts == 2
    with db.cursor() as cr:
        env = Environment(cr, registry)
        assert env["keyword.config"].search([("name", "=", "counter")]).keyword == "11"
        # Only the attempt that counted leaves its API log entries.
        assert env["api.log"].search([("log_title", "=", "bump")]).mapped("log") == ["2"]


@pytest.mark.parametrize("backend", ["postgresql"])
def test_requests_after_the_server_dropped_the_pooled_connections_are_served(shop):
    """A PostgreSQL restart (here: its backends terminated) leaves the pool's idle
    connections dead: the first statement on one fails before anything ran, and the request
    runs again on a new connection instead of answering 500."""
    import psycopg

    def check() -> int:
        return requests.post(shop.url + "/api/post_user_token", data={"token": "t"}).status_code

    with ThreadPoolExecutor(4) as pool:  # several connections into the pool
        assert list(pool.map(lambda _: check(), range(8))) == [200] * 8
    with psycopg.connect(shop.db.url, autocommit=True) as admin:
        admin.execute(
            "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
            " WHERE datname = current_database() AND pid <> pg_backend_pid()"
        )
    assert [check() for _ in range(6)] == [200] * 6
