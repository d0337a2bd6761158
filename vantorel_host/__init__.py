"""The host of the vantorel controllers: an Odoo-compatible web framework and the shop's add-on."""
