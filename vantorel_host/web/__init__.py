"""A compact Odoo 16-compatible web framework: routing, requests, responses and records."""
