"""Records of the shop's add-on."""

from vantorel_host.addon.models.config import AccountConfig, ApiConfig, KeywordConfig
from vantorel_host.addon.models.log import ApiLog
from vantorel_host.addon.models.product import TukProduct, TukProductLine, TukProductType
from vantorel_host.addon.models.sale import SaleOrder, SaleOrderLine, SaleRefundOrder
from vantorel_host.addon.models.staff import StaffLoginAttempt, StaffUser
from vantorel_host.addon.models.user import TukCoupon, TukUser
from vantorel_host.addon.models.wechat_token import WechatAccessToken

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
    StaffUser,
    StaffLoginAttempt,
    WechatAccessToken,
]

__all__ = ["MODELS"]
