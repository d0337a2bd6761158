


class WxApiController(http.Controller):

    def get_diff_time(self, timestamp1, timestamp2):
        # Local date-times, as the ticket's age has always been measured.
        time1 = datetime.datetime.fromtimestamp(timestamp1)
        time2 = datetime.datetime.fromtimestamp(timestamp2)
        diff = time2 - time1
        return diff.days * 86400 + diff.seconds

    def get_jsapi_ticket(self, appid, secret, js_api_timestamp1):
        res = requests.get(WECHAT_API_URL + '/cgi-bin/token', params={
            'grant_type': 'client_credential',
            'appid': appid,
            'secret': secret,
        }).json()
        if 'expires_in' in res and res['expires_in'] == 7200:
            access_token = res['access_token']
            ticket = requests.get(WECHAT_API_URL + '/cgi-bin/ticket/getticket', params={
                'access_token': access_token,
                'type': 'jsapi',
            }).json()['ticket']
            config_parameter = request.env['ir.config_parameter'].sudo()
            config_parameter.set_param('jsapi_ticket', ticket)
            config_parameter.set_param('js_api_timestamp1', js_api_timestamp1)
            return 'success'
        return res

    @http.route('/api/post_wx_config', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_wx_config(self, **post):
        api_config = request.env['api.config'].sudo().search([('name', '=', 'wxapi')])
        appid = api_config.app_id
        secret = api_config.secret
        timestamp = int(round(time.time()))
        nonceStr = str(int(round(time.time())))
        url = FRONTEND_URL
        config_parameter = request.env['ir.config_parameter'].sudo()
        js_api_timestamp1 = config_parameter.get_param('js_api_timestamp1')
        refresh = True
        if js_api_timestamp1:
            diff_time = self.get_diff_time(int(js_api_timestamp1), timestamp)
            if diff_time <= 7000:
                refresh = False
        if refresh:
            message = self.get_jsapi_ticket(appid, secret, timestamp)
            if message != 'success':
                data = {'data': message, 'code': 400, 'message': message}
                return http.Response(json.dumps(data), content_type='application/json')
        else:
            message = 'success'
        jsapi_ticket = config_parameter.get_param('jsapi_ticket')
        sign_text = 'jsapi_ticket=%s&noncestr=%s&timestamp=%s&url=%s' % (jsapi_ticket, nonceStr, timestamp, url)
        signature = hashlib.sha1(sign_text.encode('utf-8')).hexdigest()
        # The app secret stays on the server: the JS-SDK needs only the app id and the signature.
        data = {
            'data': {
                'appid': appid,
                'timestamp': timestamp,
                'nonceStr': nonceStr,
                'signature': signature,
            },
            'code': 200,
            'message': message,
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/wechat_jsapi_payment', auth='public', cors="*", csrf=False, methods=['POST'])
    def wechat_jsapi_payment(self, **post):
        data = json.loads(request.httprequest.data)
        tuk_user = request.env['tuk.user'].sudo()
        if data.get('token'):
            tuk_user = tuk_user.search([('token', '=', data['token'])], limit=1)
        openid = tuk_user.openid
        description = data.get('description', False)
        order_id = data['order_id']
        if not order_id:
            value = {'code': 200, 'message': '未创建订单'}
            return http.Response(json.dumps(value), content_type='application/json')
        # Only the caller's own order, still to be paid, can be paid: someone else's order is
        # answered exactly as one that does not exist.
        sale_order = request.env['sale.order'].sudo()
        # An id has at most 18 digits; a longer text is no order's (and int() of thousands
        # of digits would raise).
        if tuk_user and str(order_id).isdecimal() and len(str(order_id)) <= 18:
            sale_order = sale_order.search([('id', '=', int(order_id)), ('tuk_user_id', '=', tuk_user.id)])
        if sale_order:
            lock_order(sale_order)
        if not sale_order or sale_order.state != 'draft' or sale_order.is_paid:
            value = {'code': 400, 'message': '订单不存在'}
            return http.Response(json.dumps(value), content_type='application/json')
        amount = round(sale_order.amount * 100, 2)
        order = sale_order.name
        create_api_log(log_title='微信支付', log_role='前端', log=data)
        now = datetime.datetime.now()
        if sale_order.prepay_id and sale_order.prepay_time and now - sale_order.prepay_time < PREPAY_LIFETIME:
            # The payment was started already: sign the same prepay_id again, so that WeChat
            # Pay keeps one order for it.
            value = wx_api_payment_parameters(sale_order.prepay_id)
        else:
            value = wx_api_payment(description=description, amount=amount, openid=openid, order=order)
            create_api_log(log_title='微信支付', log_role='微信', log=value)
            if value['code'] == 200:
                sale_order.prepay_id = value['data']['prepay_id']
                sale_order.prepay_time = now
        if value['code'] == 200:
            value['data']['order_id'] = sale_order.id
        return http.Response(json.dumps(value), content_type='application/json')

    @http.route('/api/post_change_sale_order_state', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_change_sale_order_state(self, **post):
        sale_order = request.env['sale.order'].sudo().search([('id', '=', int(post['order_id']))])
        data = {}
        if sale_order:
            # Placed under the order's lock, after asking WeChat Pay when no notification came.
            data = place_order(sale_order)
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/wechat_pay_notify', auth='public', cors="*", csrf=False, methods=['POST'])
    def wechat_pay_notify(self, **post):
        data = json.loads(request.httprequest.data)
        resource = data['resource']
        key_bytes = APIV3_KEY.encode('utf-8')
        nonce_bytes = resource['nonce'].encode('utf-8')
        ad_bytes = resource['associated_data'].encode('utf-8')
        data_bytes = base64.b64decode(resource['ciphertext'])
        aesgcm = AESGCM(key=key_bytes)
        try:
            result = aesgcm.decrypt(nonce=nonce_bytes, data=data_bytes, associated_data=ad_bytes).decode('utf-8')
        except InvalidTag:
            result = None
        # Signed, but not with WeChat Pay's key: not WeChat Pay's notification.
        if not wechat_pay_signature_ok(request.httprequest.headers, request.httprequest.data):
            result = None
        success = {'code': 'SUCCESS', 'message': '成功'}
        if result:
            result = json.loads(result)
            create_api_log(log_title='微信支付回调', log_role='微信', log=result)
            sale_order = request.env['sale.order'].sudo().search([('name', '=', result['out_trade_no'])])
            mismatches = []
            if sale_order:
                mismatches = payment_mismatches(sale_order, result)
            if mismatches:
                # Another amount, app or merchant than the order's: suspicious, nothing changes.
                create_api_log(log_title='可疑支付回调', log_role='微信', log={'out_trade_no': sale_order.name, 'mismatches': mismatches})
            else:
                # Recorded once; a payment of a cancelled order is refunded.
                record_payment(sale_order, result)
        return http.Response(json.dumps(success), content_type='application/json')

    @http.route('/api/wechat_refund_notify', auth='public', cors="*", csrf=False, methods=['POST'])
    def wechat_refund_notify(self, **post):
        data = json.loads(request.httprequest.data)
        resource = data['resource']
        key_bytes = APIV3_KEY.encode('utf-8')
        nonce_bytes = resource['nonce'].encode('utf-8')
        ad_bytes = resource['associated_data'].encode('utf-8')
        data_bytes = base64.b64decode(resource['ciphertext'])
        aesgcm = AESGCM(key=key_bytes)
        try:
            result = aesgcm.decrypt(nonce=nonce_bytes, data=data_bytes, associated_data=ad_bytes).decode('utf-8')
        except InvalidTag:
            result = None
        if not wechat_pay_signature_ok(request.httprequest.headers, request.httprequest.data):
            result = None
        if result:
            result = json.loads(result)
            create_api_log(log_title='微信退款回调', log_role='微信', log=result)
            refund_order = request.env['sale.refund.order'].sudo().search([('name', '=', result['out_refund_no'])])
            # Only a completed refund closes the refund order; a closed one no longer counts.
            record_refund_status(refund_order, result.get('refund_id'), result.get('refund_status'))
            return http.Response(json.dumps({'code': 'SUCCESS'}), content_type='application/json')
        return http.Response(json.dumps({}), content_type='application/json')
