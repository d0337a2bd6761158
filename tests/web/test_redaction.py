"""Texts are masked whatever the case of the name a secret travels under, long ones too."""

from __future__ import annotations

import pytest

from vantorel_host.redaction import redact_text

FILLER = '{"linkId": "L00001", "saleFlag": "Y", "nameCn": "菜品"}, ' * 2000


@pytest.mark.parametrize(
    ("text", "expected"),
    [
        ("https://x.test/a?SECRET=abc&b=1", "https://x.test/a?SECRET=***&b=1"),
        # the patterns ignore case: a dotless i matches i, a Kelvin sign matches k
        ("tıcket=abc", "tıcket=***"),
        ("\u212aey=abc", "\u212aey=***"),
        ('{"Access_Token": "abc"}', '{"Access_Token": "***"}'),
        ("{'password': 'abc'}", "{'password': '***'}"),
        (FILLER + '"ticket": "abc"', FILLER + '"ticket": "***"'),
        (FILLER, FILLER),  # nothing named: unchanged
        ("tokens are counted", "tokens are counted"),
    ],
    ids=["url", "dotless-i", "kelvin-k", "json", "repr", "long-json", "long-plain", "word"],
)
def test_a_secret_is_masked_under_any_case_of_its_name(text: str, expected: str) -> None:
    assert redact_text(text) == expected
