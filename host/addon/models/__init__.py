"""Records of the shop's add-on."""

from host.addon.models.config import AccountConfig, ApiConfig, KeywordConfig
from host.addon.models.log import ApiLog
from host.addon.models.product import TukProduct, TukProductLine, TukProductType
from host.addon.models.sale import SaleOrder, SaleOrderLine, SaleRefundOrder
from host.addon.models.user import TukCoupon, TukUser

MODELS = [
    ApiConfig,
    KeywordConfig,
    AccountConfig,
    ApiLog,
    TukUser,
    TukProductType,
    TukProduct,
    TukProductLine,
    TukCoupon,
    SaleOrder,
    SaleOrderLine,
    SaleRefundOrder,
]

__all__ = ["MODELS"]
