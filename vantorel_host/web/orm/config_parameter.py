"""``ir.config_parameter``: system-wide settings as key/value strings."""

from __future__ import annotations

from typing import Any

from . import api, fields, models


class IrConfigParameter(models.Model):
    _name = "ir.config_parameter"
    _description = "System Parameter"
    _rec_name = "key"
    _order = "key"
    _sql_constraints = [("key_uniq", "unique (key)", "Key must be unique.")]

    key = fields.Char(required=True, index=True)
    value = fields.Text(required=True)

    @api.model
    def get_param(self, key: str, default: Any = False) -> Any:
        """The stored string, or ``default`` when the key is missing or its value empty."""
        cr = self.env.cr
        cr.execute(f"SELECT value FROM {self._table} WHERE key = %s", [key])
        row = cr.fetchone()
        return (row and row[0]) or default

    @api.model
    def set_param(self, key: str, value: Any) -> Any:
        """Store ``str(value)``; False or None deletes the key.  Returns the old value or False."""
        param = self.search([("key", "=", key)])
        if param:
            old = param.value
            if value is not False and value is not None:
                if str(value) != old:
                    param.write({"value": str(value)})
            else:
                param.unlink()
            return old
        if value is not False and value is not None:
            self.create({"key": key, "value": str(value)})
        return False
