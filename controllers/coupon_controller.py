
class CouponController(http.Controller):

    @http.route('/api/tuk_auto_order', auth='public', cors="*", csrf=False, methods=['POST'])
    def tuk_auto_order(self, **post):
        ts = str(int(time.time()))
        sn = '1'
        secret_key = 'Rq4mT7Zw'
        token_text = '2024050#%s#%s#2#2024050' % (ts, secret_key)
        token = hashlib.md5(token_text.encode('utf-8')).hexdigest()
        headers = {
            'token': token,
            'ts': ts,
            'sn': sn,
        }
        order_data = {
            'userid': 2024050,
            'productid': 2,
            'orderno': '2024050',
            'sku': '汉堡三选一',
            'skuid': '汉堡三选一',
            'num': 1,
            'price': 1,
            'indate': datetime.datetime.now().strftime('%Y-%m-%d %H:%M:%S'),
        }
        res = requests.post(ORDERING_URL + '/tukautoorder.aspx', json=order_data, headers=headers).json()
        url = res['url']
        uuid = url.split('/')[-1]
        print(url)
        print(uuid)
        mutildata = json.dumps([{'id': 0, 'data': [1], 'ismutil': 1, 'couponidx': 0}])
        orderdetail = json.dumps({
            'storename': '王家港大润发',
            'storeaddr': '长江西路345号城发悦邻广场负一层大润发超市',
            'storetel': 'QG1298',
            'storecode': 'QG1298',
            'pickupmethod': 2,
            'ordermono': '',
            'booking': '',
        })
        detail_data = {
            'mutildata': mutildata,
            'orderdetail': orderdetail,
            'uuid': uuid,
        }
        detail_res = requests.post(RELAY_URL + '/Core.asmx/TUK_Auto_UpdateOrderDetail', json=detail_data).json()
        if detail_res['d']['code'] == 0:
            time.sleep(5)
            done_res = requests.post(RELAY_URL + '/Core.asmx/TUK_Auto_GetDoneOrder', json={'uuid': uuid}).json()
            print(done_res)
        print(detail_res)
        data = {'code': 200, 'message': 'success'}
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_pick_message', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_pick_message(self, **post):
        api_config = http.request.env['api.config'].sudo().search([('name', '=', 'wxapi')])
        appid = api_config.app_id
        secret = api_config.secret
        try:
            token_res = requests.get(WECHAT_API_URL + '/cgi-bin/token', params={
                'grant_type': 'client_credential',
                'appid': appid,
                'secret': secret,
            }).json()
        except Exception as e:
            token_res = {'errcode': -1, 'errmsg': 'WeChat did not answer: %s' % type(e).__name__}
        if 'access_token' not in token_res:
            # No access token: WeChat's refusal is the answer, and nothing is sent.
            return http.Response(json.dumps(token_res), content_type='application/json')
        access_token = token_res['access_token']
        pick_code = "['A1024']".replace("'", '')
        message = {
            'touser': post['openid'],
            'template_id': 'Zp3kQ_vR8mWn2LxT-hY6cBa0dJ4sFg7Ue9NoKi1Mq5E',
            'url': '',
            'data': {
                'first': {'value': '尊敬的用户，您的美食下单完成，请前往餐厅初始取餐码取餐。'},
                'keyword1': {'value': '门店名称'},
                'keyword2': {'value': '订单编号'},
                'keyword3': {'value': pick_code},
                'keyword4': {'value': '取餐方式'},
                'keyword5': {'value': '下单时间'},
            },
        }
        send_url = WECHAT_API_URL + '/cgi-bin/message/template/send'
        res = requests.post(send_url, params={'access_token': access_token}, data=json.dumps(message), headers={'Content-Type': 'application/json'}).json()
        return http.Response(json.dumps(res), content_type='application/json')

    @http.route('/api/wechat_jsapi_refund', auth='public', cors="*", csrf=False, methods=['POST'])
    def wechat_jsapi_refund(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo()
        if post.get('token'):
            tuk_user = tuk_user.search([('token', '=', post['token'])], limit=1)
        amount = post.get('amount', False)
        sale_order = http.request.env['sale.order'].sudo()
        order_id = post.get('id', '')
        # An id has at most 18 digits; a longer text is no order's.
        if tuk_user and order_id.isdecimal() and len(order_id) <= 18:
            sale_order = sale_order.search([('id', '=', int(order_id)), ('tuk_user_id', '=', tuk_user.id)])
        # Only the owner's own order may be refunded, and only under its own payment:
        # WeChat Pay goes by transaction_id before out_trade_no.
        owned = sale_order and sale_order.name == post.get('out_trade_no')
        if owned and sale_order.transaction_id:
            owned = sale_order.transaction_id == post.get('transaction_id')
        if not owned:
            data = {'code': 400, 'message': '退款订单不存在'}
            return http.Response(json.dumps(data), content_type='application/json')
        # Only units paid and not delivered, and not refunded yet, are refunded.
        res = refund_undelivered(sale_order, tuk_user, amount)
        return http.Response(json.dumps(res), content_type='application/json')

    @http.route('/api/tuk_test', auth='public', cors="*", csrf=False, methods=['POST'])
    def tuk_test(self, **post):
        uuid = '3f9a1c7e5b2d48a6907e1d4c2b8f6a05'
        res = requests.post(RELAY_URL + '/Core.asmx/TUK_Auto_GetDoneOrder', json={'uuid': uuid}).json()
        code_list = []
        if res['d']['code'] == 0:
            if res['d']['data']:
                for item in json.loads(res['d']['data']):
                    if item['code'] == 0:
                        result = json.loads(item['result'])
                        code_list.append(result['orderNumber'])
        data = {'code': 200, 'data': code_list, 'message': 'success'}
        return http.Response(json.dumps(data), content_type='application/json')