"""Local products (dishes and combos) linked to the ordering service's menu."""

from vantorel_host.web.orm import fields, models


class TukProductType(models.Model):
    _name = "tuk.product.type"
    _description = "Menu category"
    _order = "number, id"

    number = fields.Integer(help="Sort key of the category on the menu")
    name = fields.Char()
    image = fields.Char(help="URL of the category's icon")


class TukProduct(models.Model):
    _name = "tuk.product"
    _description = "Dish or combo"

    name = fields.Char()
    link_id = fields.Char(
        index=True, help="Link ids of the ordering service's menu, separated by ',' or '，'"
    )
    image = fields.Char()
    unit_price = fields.Float()
    remark = fields.Text()
    is_multiple = fields.Boolean(help="A combo whose customer picks among its components")
    line_ids = fields.One2many("tuk.product.line", "parent_product_id")
    type_id = fields.Many2one("tuk.product.type", ondelete="set null", index=True)


class TukProductLine(models.Model):
    _name = "tuk.product.line"
    _description = "Component of a combo"

    parent_product_id = fields.Many2one("tuk.product", ondelete="cascade", index=True)
    product_id = fields.Many2one("tuk.product", ondelete="cascade", index=True)
