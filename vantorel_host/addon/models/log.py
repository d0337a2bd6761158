"""Log of what the front end sent and what outside services answered."""

from vantorel_host.web.orm import fields, models


class ApiLog(models.Model):
    _name = "api.log"
    _description = "API log entry"
    _order = "id desc"

    log_title = fields.Char(index=True)
    log_role = fields.Char()
    log = fields.Text()
