"""Time per MB of masking the secrets out of a log text, for ordinary and hostile texts of 1 KB
to 1 MB: the same time per MB at every size is time linear in the text.

Hostile texts are the shapes that make backtracking patterns blow up: runs of backslashes or
quotes after a secret's name, unterminated fields, private-key headers without their end. The
goal is a time per MB at 1 MB at most three times that at 64 KB (a text read twice over would give sixteen), for every shape.

    PYTHONPATH=. python bench/bench_redaction.py [--rounds N]
"""
import argparse
import json
import time

from kfchost import addon

addon.import_addon()

from odoo.addons.kfc_coupon_shop.services.redaction import redact  # noqa: E402

GOAL = 3.0
SIZES = [1024, 16 * 1024, 64 * 1024, 256 * 1024, 1024 * 1024]
ORDINARY = json.dumps({'token': 'Qx7vT2pLmN4rS8wZ0aBcDeFgHiJkLmNoPqRsTuV-k9Yz', 'phone': '13800138000',
                       'data': [{'product_id': 7, 'num': 1, 'coupon_id': [3]}],
                       'url': 'https://api.example.com/x?access_token=abc&n=1'}) + '\n'
SHAPES = {
    'ordinary JSON': ORDINARY,
    'backslashes after a name': "'token': '" + '\\' * 64,
    'quotes': '"\'' * 32,
    'unterminated fields': "'token': '\"secret\": \"",
    'escaped fields': '\\\\"token\\\\": \\\\"',
    'private-key headers': '-----BEGIN PRIVATE KEY-----',
    'query names': 'token=access_token%3D',
}


def text_of(unit, size):
    return (unit * (size // len(unit) + 1))[:size]


def seconds_per_mb(text, rounds):
    best = float('inf')
    for _ in range(rounds):
        start = time.perf_counter()
        redact(text)
        best = min(best, time.perf_counter() - start)
    return best * (1024 * 1024) / len(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--rounds', type=int, default=5)
    rounds = parser.parse_args().rounds
    print('%-26s' % 'ms per MB at' + ''.join('%10s' % ('%d KB' % (size // 1024)) for size in SIZES)
          + '%10s' % '1MB/64KB')
    worst = 0.0
    for name, unit in SHAPES.items():
        times = [seconds_per_mb(text_of(unit, size), rounds) * 1000 for size in SIZES]
        ratio = times[-1] / times[SIZES.index(64 * 1024)]
        worst = max(worst, ratio)
        print('%-26s' % name + ''.join('%10.1f' % t for t in times) + '%10.2f' % ratio)
    print('worst ratio of the time per MB at 1 MB to that at 64 KB: %.2f (goal: at most %.1f) %s'
          % (worst, GOAL, 'MET' if worst <= GOAL else 'MISSED'))


if __name__ == '__main__':
    main()
