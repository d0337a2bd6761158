"""Helpers that the controllers call by name from their host module's globals."""

from host.addon.helpers.logs import create_api_log
from host.addon.helpers.tokens import generate_token, validate_token

__all__ = ["create_api_log", "generate_token", "validate_token"]
