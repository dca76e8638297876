"""A few hostile bytes cannot stop the shop: hostile texts are logged masked and at once while
others are served, every route refuses a body over its limit before reading it, and a log entry
keeps at most 16 KB of any text."""
import concurrent.futures
import json
import socket
from urllib.parse import urlsplit

import pytest

LIMIT = 16 * 1024
SECRET = 'S3CR3T'
PEM = '-----BEGIN PRIVATE KEY-----'
# label: (route, keyword arguments of host.post, title of the entry it logs); each text holds
# SECRET where the log must mask it and comes close to its route's limit
HOSTILE = {
    'backslashes in a coupon code': ('post_exchange_coupon', {'data': {
        'token': 'nobody', 'code': "'token': '%s" % SECRET + '\\' * 5000}}, '兑换优惠券'),
    'an error log of backslashes': ('post_front_error_log', {'json': {
        'title': 't', 'log': '{"secret": "%s' % SECRET + '\\' * 28000}}, 't'),
    'an order of private-key headers': ('create_sale_order', {'json': {
        'token': 'nobody', 'remark': PEM + SECRET + PEM * 2000}}, '创建订单'),
    'unterminated fields in a form': ('post_city_name', {'data': {
        'lat': '"password": "%s' % SECRET + "\\'" * 2400, 'lng': '1'}}, '根据经纬度获取城市名称'),
}


def entries(host, title):
    with host.env() as env:
        return env['api.log'].search([('name', '=', title)]).mapped('log')


def test_hostile_texts_are_logged_masked_at_once_while_another_customer_is_served(host):
    with concurrent.futures.ThreadPoolExecutor(len(HOSTILE)) as pool:
        sent = {label: pool.submit(host.post, route, timeout=10, **kwargs)
                for label, (route, kwargs, title) in HOSTILE.items()}
        reply = host.post('post_user_token', data={'token': 'nobody'}, timeout=10)
        assert reply.status_code == 200, reply.text
        for label, future in sent.items():
            assert future.result().status_code in (200, 500), label   # answered, in time
    for label, (route, kwargs, title) in HOSTILE.items():
        logged = entries(host, title)
        assert logged and not any(SECRET in log for log in logged), (label, logged)


def test_an_order_body_of_1_mb_is_refused_and_nothing_stored(host):
    reply = host.post('create_sale_order', json={'token': 'nobody', 'remark': 'x' * 2 ** 20})
    assert reply.status_code == 413
    with host.env() as env:
        assert not env['api.log'].search_count([('name', '=', '创建订单')])
        assert not env['sale.order'].search_count([])


@pytest.mark.parametrize('route', ['post_front_error_log', 'create_sale_order', 'post_user_token'])
def test_a_length_of_1_gb_is_refused_before_the_body_comes(host, route):
    address = urlsplit(host.url)
    with socket.create_connection((address.hostname, address.port), timeout=10) as sock:
        sock.sendall(b'POST /api/%s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n'
                     b'Content-Length: %d\r\n\r\n' % (route.encode(), address.netloc.encode(), 2 ** 30)
                     + b'x' * 4096)
        assert sock.recv(64).startswith(b'HTTP/1.0 413 ')    # at once, not after a gigabyte


def chunked(body):
    """``body`` sent without a length, in chunks of 4 KB."""
    return (body[start:start + 4096] for start in range(0, len(body), 4096))


@pytest.mark.parametrize('route, size, status', [
    ('post_user_token', 100, 200), ('post_user_token', LIMIT + 1, 413),
    ('wechat_pay_notify', 64 * 1024 + 1, 413), ('post_front_error_log', 100, 411)])
def test_a_body_without_its_length_is_read_up_to_its_limit(host, route, size, status):
    body = b'token=nobody&pad=' + b'x' * (size - 17)
    reply = host.post(route, data=chunked(body),
                      headers={'Content-Type': 'application/x-www-form-urlencoded'})
    assert reply.status_code == status
    if status == 200:       # the body that was read is the one the route sees
        assert reply.json()['data'] == {'state': False}


def test_a_log_entry_keeps_16_kb_of_a_longer_text(host):
    text = 'x' * 40000
    assert host.post('post_front_error_log', json={'title': 'long', 'log': text}).ok
    [logged] = entries(host, 'long')
    assert len(logged) == LIMIT
    assert logged.endswith('x... [cut: %d characters in all]' % len(json.dumps(text)))
