"""The shop's money ledger: what was paid, delivered and refunded, whether every money
invariant holds, and how the shop's records compare with WeChat Pay's daily bill.

The command line (``vantorel-host ledger``) and the staff back office show the same
figures from :func:`compute_ledger`.
"""

from vantorel_host.addon.ledger.figures import (
    SHOP_TZ,
    Figures,
    Ledger,
    OrderAmount,
    compute_ledger,
    fen_of,
    shop_day_bounds,
    shop_today,
)

__all__ = [
    "SHOP_TZ",
    "Figures",
    "Ledger",
    "OrderAmount",
    "compute_ledger",
    "fen_of",
    "shop_day_bounds",
    "shop_today",
]
