"""Masking secrets out of log texts takes time linear in the text, whatever the text: the shapes
that made backtracking patterns run for seconds are masked at once."""
import time

import pytest

from odoo.addons.kfc_coupon_shop.services.redaction import redact, redact_data

SIZE = 64 * 1024
TOKEN = 'Qx7vT2pLmN4rS8wZ0aBcDeFgHiJkLmNoPqRsTuV-k9Yz'


def filled(head, unit, tail=''):
    return head + unit * ((SIZE - len(head) - len(tail)) // len(unit)) + tail


# label: (text of about 64 KB with the secret S3CR3T in it, what must be left of it)
HOSTILE = {
    'backslashes after a name': (filled("'token': 'S3CR3T", '\\'), "'token': '***\\\\\\\\"),
    'backslashes after a JSON name': (filled('{"secret": "S3CR3T', '\\'), '{"secret": "***'),
    'quotes and backslashes': (filled('"password": "S3CR3T', "\\'"), '"password": "***'),
    'an escaped field unterminated': (filled('\\"ticket\\": \\"S3CR3T', '\\'),
                                      '\\"ticket\\": \\"***'),
    'private-key headers': (filled('-----BEGIN PRIVATE KEY-----S3CR3T',
                                   '-----BEGIN RSA PRIVATE KEY-----'), '[private key]'),
}


@pytest.mark.parametrize('label', sorted(HOSTILE))
def test_hostile_texts_are_masked_at_once(label):
    text, kept = HOSTILE[label]
    start = time.perf_counter()
    clean = redact(text)
    assert time.perf_counter() - start < 0.5            # backtracking took seconds to hours
    assert 'S3CR3T' not in clean and kept in clean, clean[:80]


def test_data_is_masked_by_field_name_at_any_depth():
    order = {'Token': TOKEN, 'phone': '13800138000',
             'data': [{'secret': 'S3CR3T', 'num': 1, 'key': 7}], 'note': ('token', TOKEN[:4])}
    assert redact_data(order) == {
        'Token': '***' + TOKEN[-4:], 'phone': '13800138000',
        'data': [{'secret': '***', 'num': 1, 'key': 7}], 'note': ['token', TOKEN[:4]]}
