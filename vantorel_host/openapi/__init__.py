"""The OpenAPI 3.1 document of the shop's routes, served at ``/api/openapi.json``.

Each route is described once in :data:`ROUTES` (``routes``): its form fields or JSON body and
every reply it gives, with the keys in the order the route writes them and its fixed
messages. Replies that several routes give are written once in ``components``; the pieces
are built with ``schemas``; ``document`` assembles the document and ``handler`` serves it.
The routes answer HTTP 200 and carry the outcome in the body's ``code``, so a route's
refusals are alternatives of its 200 reply; only an unhandled error (500) or a database too
busy to serve the request (503) changes the HTTP status.
"""

from vantorel_host.openapi.checker import RequestChecker, checker_for
from vantorel_host.openapi.docs import DOCS_PATH, docs_routes
from vantorel_host.openapi.document import document
from vantorel_host.openapi.handler import OPENAPI_PATH, openapi_route
from vantorel_host.openapi.routes import ROUTES, Route

__all__ = [
    "DOCS_PATH",
    "OPENAPI_PATH",
    "ROUTES",
    "RequestChecker",
    "Route",
    "checker_for",
    "docs_routes",
    "document",
    "openapi_route",
]
