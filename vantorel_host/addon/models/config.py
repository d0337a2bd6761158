"""Settings kept as records: the WeChat app, keyword lists, ordering-service accounts."""

from vantorel_host.web.orm import fields, models


class ApiConfig(models.Model):
    _name = "api.config"
    _description = "Credentials of an outside API (the WeChat row is named 'wxapi')"
    _sql_constraints = [("name_uniq", "unique(name)", "An API is configured once.")]

    name = fields.Char(required=True)
    app_id = fields.Char()
    secret = fields.Char()


class KeywordConfig(models.Model):
    _name = "keyword.config"
    _description = "A named list of keywords joined by the full-width comma"

    name = fields.Char(required=True, index=True)
    keyword = fields.Text()


class AccountConfig(models.Model):
    _name = "account.config"
    _description = "Credentials of one ordering-service account"

    name = fields.Char()
    effective = fields.Boolean(default=True)
    ticket = fields.Char()
    deviceid = fields.Char()
    # When the ordering service refused the account's credentials (it is then not effective
    # and tried again once the retry delay has passed); empty for an account set off by hand.
    retired_at = fields.Datetime()
