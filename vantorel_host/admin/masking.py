"""Bearer tokens of the shop's users, cut to their last 4 characters wherever staff read logs."""

from __future__ import annotations

import re

# Tokens are long random texts; anything shaped like one next to a "token" key is masked
# even when its user is gone.
_TOKEN_FIELD = re.compile(r'("?token"?\s*[:=]\s*"?)([A-Za-z0-9_\-]{8,})')


def mask(value: str) -> str:
    return "****" + value[-4:] if value else value


def mask_tokens(text: str) -> str:
    """``text`` with every token-shaped value after a ``token`` key masked."""
    return _TOKEN_FIELD.sub(lambda m: m.group(1) + mask(m.group(2)), text)
