"""The readable API reference at ``/api/docs``: Swagger UI rendering ``/api/openapi.json``.

Swagger UI comes from the pinned ``swagger-ui-py`` package, which ships its built files; the
page and its two assets are served from here, so the reference needs nothing outside the
shop (no CDN, and the online validator badge is off).
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from importlib import resources

import werkzeug.wrappers

from vantorel_host.openapi.handler import OPENAPI_PATH
from vantorel_host.web import http

DOCS_PATH = "/api/docs"
ASSETS = {
    "swagger-ui-bundle.js": "application/javascript; charset=utf-8",
    "swagger-ui.css": "text/css; charset=utf-8",
}
ASSET_CACHE = "public, max-age=86400"

PAGE = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vantorel shop API reference</title>
<link rel="stylesheet" href="{DOCS_PATH}/swagger-ui.css">
</head>
<body>
<div id="swagger-ui"></div>
<script src="{DOCS_PATH}/swagger-ui-bundle.js"></script>
<script>
window.ui = SwaggerUIBundle({{
  url: "{OPENAPI_PATH}",
  dom_id: "#swagger-ui",
  deepLinking: true,
  validatorUrl: null,
  defaultModelsExpandDepth: 0,
  docExpansion: "list",
}});
</script>
</body>
</html>
"""

Handler = Callable[[werkzeug.wrappers.Request], http.Response]


@functools.cache
def _asset(name: str) -> bytes:
    return resources.files("swagger_ui").joinpath("static", name).read_bytes()


def _page(httprequest: werkzeug.wrappers.Request) -> http.Response:
    return http.Response(PAGE, content_type="text/html; charset=utf-8")


def _asset_route(name: str) -> Handler:
    def serve(httprequest: werkzeug.wrappers.Request) -> http.Response:
        return http.Response(
            _asset(name), content_type=ASSETS[name], headers={"Cache-Control": ASSET_CACHE}
        )

    return serve


def docs_routes() -> dict[str, Handler]:
    """The reference page and its assets, by path."""
    routes: dict[str, Handler] = {DOCS_PATH: _page}
    for name in ASSETS:
        routes[f"{DOCS_PATH}/{name}"] = _asset_route(name)
    return routes
