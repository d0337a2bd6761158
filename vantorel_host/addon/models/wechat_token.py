"""The WeChat Official Account access token, kept where every server process finds it."""

from vantorel_host.web.orm import fields, models


class WechatAccessToken(models.Model):
    _name = "wechat.access.token"
    _description = "WeChat access token of one app, shared by every server process"
    _sql_constraints = [("appid_uniq", "unique(appid)", "One token per WeChat app.")]

    appid = fields.Char(required=True)
    token = fields.Char()
    # naive UTC; the token is taken for expired a few minutes before WeChat drops it
    expires_at = fields.Datetime()
