"""Front-end users and their meal coupons."""

from vantorel_host.web.orm import fields, models

COUPON_STATES = [
    ("draft", "Issued"),
    ("exchange", "In the wallet"),
    ("done", "Used"),
    ("void", "Voided by staff"),
]


class TukUser(models.Model):
    _name = "tuk.user"
    _description = "WeChat user of the shop"
    _sql_constraints = [
        ("openid_uniq", "unique(openid)", "One user per WeChat openid."),
        ("token_uniq", "unique(token)", "Tokens are unique."),
    ]

    name = fields.Char()
    openid = fields.Char(index=True)
    unionid = fields.Char()
    token = fields.Char(index=True, copy=False)
    phone = fields.Char()
    coupon_ids = fields.One2many("tuk.coupon", "tuk_user_id")


class TukCoupon(models.Model):
    _name = "tuk.coupon"
    _description = "Meal coupon"
    # an imported batch read twice must not put two coupons behind one code
    _sql_constraints = [("code_uniq", "unique(code)", "A coupon code is used once.")]

    name = fields.Char()
    code = fields.Char(index=True)
    state = fields.Selection(COUPON_STATES, default="draft", required=True, index=True)
    tuk_user_id = fields.Many2one("tuk.user", ondelete="set null", index=True)
    product_id = fields.Many2one("tuk.product", ondelete="restrict")
    start_date = fields.Date()
    end_date = fields.Date(help="Last day of validity")
    batch = fields.Char(index=True, help="The issue this coupon came from")
