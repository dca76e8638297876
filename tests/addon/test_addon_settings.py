"""The add-on's settings, read from an Odoo configuration file and from system parameters."""
import subprocess
import sys
import textwrap

import pytest

from kfchost import addon, odoo_shim
from kfchost.orm import api
from kfchost.orm.registry import Registry
from odoo.addons.kfc_coupon_shop.services import deployment, outbound, runtime
from odoo.addons.kfc_coupon_shop.services.settings import (
    CouponBackendSettings, SettingError, Settings, WechatAccountSettings, parse_origin_map,
    parse_timeout)
from odoo.addons.kfc_coupon_shop.services.wechatpay import PRODUCTION_BASE_URL


def load(tmp_path, section):
    path = tmp_path / 'odoo.conf'
    path.write_text('[options]\ndb_path = shop.sqlite3\n\n[kfc_coupon_shop]\n'
                    + textwrap.dedent(section))
    return odoo_shim.Config().load(str(path))


def test_credentials_come_from_the_configuration_file_and_files_beside_it(tmp_path, monkeypatch):
    monkeypatch.delenv('KFC_COUPON_SHOP_APIV3_KEY', raising=False)
    (tmp_path / 'keys').mkdir()
    (tmp_path / 'keys' / 'merchant.pem').write_text('-----BEGIN PRIVATE KEY-----\nAAAA\n')
    config = load(tmp_path, '''\
        public_url = https://shop.example.com
        wechatpay_mchid = 1900000001
        wechatpay_appid = wx0123
        wechatpay_merchant_serial = SERIAL1
        wechatpay_private_key_file = keys/merchant.pem
        wechatpay_apiv3_key = 0123456789abcdef0123456789abcdef
        coupon_backend_account = merchant
        coupon_backend_password = secret
        coupon_backend_order_signing_key = signing
        outbound_timeout = 3, 9
        ''')
    settings = Settings.from_config(config)
    assert config.get('db_path') == 'shop.sqlite3'
    assert settings.public_url == 'https://shop.example.com'
    client = settings.wechatpay.client_arguments()
    assert client['merchant_private_key'].startswith('-----BEGIN PRIVATE KEY-----')
    assert client['apiv3_key'] == '0123456789abcdef0123456789abcdef'
    assert client['platform_public_key'] is None
    assert client['base_url'] == PRODUCTION_BASE_URL
    assert settings.coupon_backend == CouponBackendSettings('merchant', 'secret', 'signing')
    assert settings.outbound_timeout == (3.0, 9.0)
    assert settings.origin_map == {}

    monkeypatch.setenv('KFC_COUPON_SHOP_APIV3_KEY', 'from-the-environment')
    assert Settings.from_config(config).apiv3_key == 'from-the-environment'


@pytest.mark.parametrize('left_out, named', [
    ('wechatpay_appid = wx0123\n', r'\[kfc_coupon_shop\] wechatpay_appid is not set'),
    ('', r'\[kfc_coupon_shop\] wechatpay_private_key_file: cannot read .*keys/merchant.pem '
         r'\(No such file'),     # named, not there
])
def test_wechat_pay_settings_are_checked_and_their_key_read_at_first_use(tmp_path, left_out, named):
    section = textwrap.dedent('''\
        wechatpay_mchid = 1900000001
        wechatpay_appid = wx0123
        wechatpay_merchant_serial = SERIAL1
        wechatpay_private_key_file = keys/merchant.pem
        wechatpay_apiv3_key = 0123456789abcdef0123456789abcdef
        ''')
    settings = Settings.from_config(load(tmp_path, section.replace(left_out, '')))
    with pytest.raises(SettingError, match=named):
        settings.wechatpay.client_arguments()


def test_the_addon_loads_whatever_its_settings_and_names_what_is_missing_when_used(tmp_path):
    load(tmp_path, 'wechatpay_mchid = 1900000001\nwechatpay_private_key_file = keys/none.pem\n')
    reading = textwrap.dedent('''\
        import sys
        from kfchost import addon, odoo_shim
        odoo_shim.install()
        odoo_shim.config.load(sys.argv[1])
        addon.controller_classes()
        runtime = addon.submodule('services.runtime')
        print(runtime.is_configured(), runtime.settings.wechatpay.mchid)
        try:
            runtime.wechatpay
        except Exception as exc:
            print(type(exc).__name__, exc)
        ''')
    done = subprocess.run([sys.executable, '-c', reading, str(tmp_path / 'odoo.conf')],
                          capture_output=True, text=True, timeout=60)
    assert done.stdout == ('False 1900000001\nSettingError [kfc_coupon_shop] wechatpay_appid is '
                           'not set: WeChat Pay (wechatpay_mchid) needs it\n'), done.stderr


def test_an_empty_section_leaves_every_service_unconfigured(tmp_path):
    settings = Settings.from_config(load(tmp_path, ''))
    assert (settings.wechatpay, settings.coupon_backend, settings.public_url) == (None, None, '')
    assert settings.outbound_timeout == outbound.DEFAULT_TIMEOUT


def test_a_sandbox_takes_every_origin_the_shop_calls(tmp_path):
    settings = Settings.from_config(load(tmp_path, '''\
        sandbox_url = http://127.0.0.1:18170
        outbound_origins = https://extra.example=http://127.0.0.1:9,
          https://api.weixin.qq.com = http://127.0.0.1:10
        '''))
    constants = deployment.read_deployment()
    origins = outbound.OriginMap(settings.origin_map)
    for url in (constants['coupon_fulfilment_base'] + '/Core.asmx/x',
                constants['tencent_map_origin'] + '/ws/geocoder/v1/',
                PRODUCTION_BASE_URL + '/v3/pay/transactions/jsapi'):
        assert origins.rewrite(url).startswith('http://127.0.0.1:18170/'), url
    # one by one entries win over the sandbox
    assert origins.rewrite('https://api.weixin.qq.com/sns/userinfo') == \
        'http://127.0.0.1:10/sns/userinfo'
    assert origins.rewrite('https://extra.example/a?b=1') == 'http://127.0.0.1:9/a?b=1'


@pytest.mark.parametrize('text', ['0, 5', 'inf', '1, 2, 3', 'five'])
def test_time_outs_must_be_finite_and_positive(text):
    with pytest.raises(ValueError):
        parse_timeout(text)


def test_origin_entries_need_both_sides():
    assert parse_timeout('7') == (7.0, 7.0)
    with pytest.raises(ValueError, match='origin=base'):
        parse_origin_map('https://a.example')


@pytest.fixture
def env(tmp_path):
    registry = addon.install(Registry(tmp_path / 'settings.sqlite3'))
    with registry.cursor() as cr:
        yield api.Environment(cr)
    registry.close()


def test_the_merchant_ids_at_the_back_end_are_parameters_of_the_database(env, monkeypatch):
    monkeypatch.setattr(runtime, 'settings', Settings(
        coupon_backend=CouponBackendSettings('merchant', 'secret', 'signing')))
    backend = runtime.coupon_backend(env)
    assert (backend.userid, backend.productid) == (2024050, 2)
    env['ir.config_parameter'].set_param('kfc_coupon_shop.coupon_backend_userid', '77')
    assert runtime.coupon_backend(env).userid == 77
    assert runtime.coupon_backend(env).account == 'merchant'


def test_notifications_go_to_the_public_address_else_the_web_base_url(env, monkeypatch):
    monkeypatch.setattr(runtime, 'settings', Settings())
    env['ir.config_parameter'].set_param('web.base.url', 'https://odoo.example.com/')
    assert runtime.notify_url('/api/wechat_pay_notify', env) == \
        'https://odoo.example.com/api/wechat_pay_notify'
    monkeypatch.setattr(runtime, 'settings', Settings(public_url='https://shop.example.com'))
    assert runtime.notify_url('/api/wechat_pay_notify', env) == \
        'https://shop.example.com/api/wechat_pay_notify'


def test_the_official_account_of_the_settings_is_the_wxapi_records_from_each_start(
        tmp_path, monkeypatch):
    db = tmp_path / 'account.sqlite3'

    def start(settings):
        """A server start with ``settings``: the account's values and the token it keeps."""
        monkeypatch.setattr(runtime, 'settings', settings)
        registry = addon.install(Registry(db), demo=True)
        with registry.cursor() as cr:
            account = api.Environment(cr)['api.config'].search([('name', '=', 'wxapi')])
            values = (len(account), account.app_id, account.secret, account.access_token)
            account.write({'access_token': 'kept-token'})
        registry.close()
        return values

    ours = Settings(wechat=WechatAccountSettings('wx-shop-0001', 'shop-secret'))
    assert start(ours) == (1, 'wx-shop-0001', 'shop-secret', False)
    assert start(ours)[3] == 'kept-token'           # unchanged: the token stays
    assert start(Settings())[1:3] == ('wx-shop-0001', 'shop-secret')
    other = Settings(wechat=WechatAccountSettings('wx-shop-0002', 'other-secret'))
    assert start(other) == (1, 'wx-shop-0002', 'other-secret', False)


def test_the_official_account_needs_both_its_app_id_and_its_secret(tmp_path):
    with pytest.raises(ValueError, match='wechat_appid and wechat_secret'):
        Settings.from_config(load(tmp_path, 'wechat_appid = wx0123\n'))
    account = Settings.from_config(load(tmp_path, 'wechat_appid = wx0123\nwechat_secret = s3\n'))
    assert account.wechat == WechatAccountSettings('wx0123', 's3')
