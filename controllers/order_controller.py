


class OrderController(http.Controller):

    @http.route('/api/post_front_error_log', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_front_error_log(self, **post):
        data = json.loads(http.request.httprequest.data)
        create_api_log(log_title=data['title'], log_role='前端异常', log=data['log'])
        data = {
            'code': 200,
            'message': '创建日志成功',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_exchange_coupon', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_exchange_coupon(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo().search([('token', '=', post['token'])])
        if not tuk_user:
            # A coupon must never leave "draft" without an owner.
            data = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(data), content_type='application/json')
        create_api_log(log_title='兑换优惠券', log_role='前端', log=post)
        coupons = http.request.env['tuk.coupon'].sudo().search([('code', '=', post['code']), ('state', '=', 'draft')])
        if coupons:
            coupons.write({
                'tuk_user_id': tuk_user.id,
                'state': 'exchange',
            })
            data = {
                'code': 200,
                'message': '兑换成功',
            }
        else:
            data = {
                'code': 400,
                'message': '兑换券不存在或已兑换',
            }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_search_user_coupon', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_search_user_coupon(self, **post):
        tuk_user = False
        if 'token' in post:
            tuk_user = http.request.env['tuk.user'].sudo().search([('token', '=', post['token'])])
        if not tuk_user:
            # An unknown token would list the coupons that have no owner.
            data = {
                'code': 200,
                'message': '用户未登录',
            }
            return http.Response(json.dumps(data), content_type='application/json')
        coupons = http.request.env['tuk.coupon'].sudo().search([('tuk_user_id', '=', tuk_user.id), ('state', '=', 'exchange')])
        # The first combo line of each dish, all in one search rather than one per coupon.
        product_lines = {}
        for line in http.request.env['tuk.product.line'].sudo().search([('product_id', 'in', coupons.mapped('product_id').ids)]):
            product_lines.setdefault(line.product_id.id, line)
        no_line = http.request.env['tuk.product.line'].sudo()
        coupon_list = []
        for coupon in coupons:
            product = coupon.product_id
            product_line = product_lines.get(product.id, no_line)
            start_date = coupon.start_date
            if start_date:
                start_date = start_date.strftime('%Y-%m-%d')
            end_date = coupon.end_date
            if end_date:
                end_date = end_date.strftime('%Y-%m-%d')
            coupon_list.append({
                'name': coupon.name,
                'code': coupon.code,
                'coupon_id': coupon.id,
                'product_id': product.id,
                'parent_product_id': product_line.parent_product_id.id,
                'product_name': product.name,
                'image_url': product.image,
                'linkid': product.id,
                'start_date': start_date,
                'end_date': end_date,
            })
        data = {
            'code': 200,
            'data': coupon_list,
            'message': '返回兑换券列表成功',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/create_sale_order', auth='public', cors="*", csrf=False, methods=['POST'])
    def create_sale_order(self, **post):
        data = json.loads(http.request.httprequest.data)
        tuk_user = http.request.env['tuk.user'].sudo().search([('token', '=', data['token'])])
        if not tuk_user:
            value = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(value), content_type='application/json')
        create_api_log(log_title='创建订单', log_role='前端', log=data)
        # Fields, bounds and prices are checked before anything is written.
        refusal = check_order_request(data)
        if refusal:
            return http.Response(json.dumps(refusal), content_type='application/json')
        sale_order = http.request.env['sale.order'].sudo().create({
            'tuk_user_id': tuk_user.id,
            'phone': data['phone'],
            'type': str(data['type']),
            'store_name': data['store_name'],
            'store_code': data['store_code'],
            'store_address': data['store_address'],
            'store_phone': data['store_phone'],
            'city_name': data['city_name'],
            'city_code': data['city_code'],
            'remark': data['remark'],
        })
        order_line = http.request.env['sale.order.line'].sudo()
        for item in data['data']:
            product = http.request.env['tuk.product'].sudo().browse(item['product_id'])
            if item.get('coupon_id'):
                coupons = http.request.env['tuk.coupon'].sudo().search([('id', 'in', item['coupon_id'])])
                # Only the caller's own coupons, still in the wallet, each for this very dish.
                refused = len(coupons) != len(set(item['coupon_id']))
                message = '存在已使用的兑换券'
                for coupon in coupons:
                    if coupon.state != 'exchange' or coupon.tuk_user_id.id != tuk_user.id:
                        refused = True
                    if coupon.product_id.id != product.id:
                        refused = True
                    if not coupon_in_validity(coupon):
                        refused = True
                        message = '兑换券不在有效期内'
                if refused:
                    # A refused order consumes nothing: give back what earlier items used.
                    for line in sale_order.line_ids:
                        line.coupon_ids.write({'state': 'exchange'})
                        line.detail_state = 'cancel'
                    sale_order.state = 'cancel'
                    sale_order.remark = message
                    value = {
                        'order_id': sale_order.id,
                        'code': 400,
                        'message': message,
                    }
                    return http.Response(json.dumps(value), content_type='application/json')
                for coupon in coupons:
                    coupon.state = 'done'
                    order_line.create({
                        'sale_order_id': sale_order.id,
                        'product_id': item['product_id'],
                        'coupon_ids': [(6, 0, [coupon.id])],
                        'quantity': 1,
                        'unit_price': 0,
                    })
                num = item['num'] - len(coupons)
            else:
                num = item['num']
            # A paid unit is charged its product's price, whatever the request says.
            for i in range(num):
                order_line.create({
                    'sale_order_id': sale_order.id,
                    'product_id': product.id,
                    'quantity': 1,
                    'unit_price': sale_price(product),
                })
        # Kept only with an order made: a refused order changes nothing of the user's.
        tuk_user.phone = data['phone']
        value = {
            'order_id': sale_order.id,
            'order_name': sale_order.name,
            'code': 200,
            'message': 'success',
        }
        return http.Response(json.dumps(value), content_type='application/json')

    @http.route('/api/post_sale_order_list', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_sale_order_list(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo().search([('token', '=', post['token'])])
        if not tuk_user:
            # An unknown token would list (and expire) the orders that have no owner.
            data = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(data), content_type='application/json')
        sale_orders = http.request.env['sale.order'].sudo().search([('tuk_user_id', '=', tuk_user.id)])
        # The lines of every listed order in one search, rather than one per order.
        line_ids = {}
        for line in http.request.env['sale.order.line'].sudo().search([('sale_order_id', 'in', sale_orders.ids)]):
            line_ids.setdefault(line.sale_order_id.id, []).append(line.id)
        order_list = []
        for sale_order in sale_orders:
            if sale_order.state == 'draft' and not sale_order.is_paid:
                if sale_order.create_date + timedelta(minutes=5) < datetime.datetime.now():
                    # Its WeChat Pay order is closed first: one paid meanwhile is not cancelled.
                    expire_order(sale_order)
            order_lines = http.request.env['sale.order.line'].sudo().browse(line_ids.get(sale_order.id, []))
            if not order_lines:
                continue
            phone = ''
            if sale_order.phone:
                phone = sale_order.phone[-4:]
            product = order_lines[-1].product_id
            order_list.append({
                'name': sale_order.name,
                'amount': sale_order.amount,
                'number': sale_order.number,
                'order_id': sale_order.id,
                'create_date': (sale_order.create_date + timedelta(hours=8)).strftime('%Y-%m-%d %H:%M:%S'),
                'store_name': sale_order.store_name,
                'store_code': sale_order.store_code,
                'store_phone': sale_order.store_phone,
                'store_address': sale_order.store_address,
                'city_code': sale_order.city_code,
                'city_name': sale_order.city_name,
                'phone': phone,
                'prepay_id': sale_order.prepay_id,
                'remark': sale_order.remark,
                'state': sale_order.state,
                'type': sale_order.type,
                'quantity': len(order_lines),
                'product_name': product.name,
                'image': product.image,
            })
        data = {
            'code': 200,
            'data': order_list,
            'message': '返回用户订单列表成功',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_coupon_sale_order', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_coupon_sale_order(self, **post):
        data = json.loads(http.request.httprequest.data)
        tuk_user = http.request.env['tuk.user'].sudo().search([('token', '=', data['token'])])
        if not tuk_user:
            value = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(value), content_type='application/json')
        create_api_log(log_title='创建订单(仅兑换券)', log_role='前端', log=data)
        refusal = check_order_request(data, coupon_only=True)
        if refusal:
            return http.Response(json.dumps(refusal), content_type='application/json')
        phone = ''
        if 'phone' in data:
            phone = data['phone']
        sale_order = http.request.env['sale.order'].sudo().create({
            'tuk_user_id': tuk_user.id,
            'phone': phone,
            'type': str(data['type']),
            'store_name': data['store_name'],
            'store_code': data['store_code'],
            'store_address': data['store_address'],
            'store_phone': data['store_phone'],
            'city_name': data['city_name'],
            'city_code': data['city_code'],
            'remark': data['remark'],
        })
        order_line = http.request.env['sale.order.line'].sudo()
        for item in data['data']:
            coupon_ids = item.get('coupon_id', [])
            coupons = http.request.env['tuk.coupon'].sudo().search([('id', 'in', coupon_ids)])
            # Only the caller's own coupons, still in the wallet, each for this very dish.
            refused = len(coupons) != len(set(coupon_ids))
            message = '存在已使用的兑换券'
            for coupon in coupons:
                if coupon.state != 'exchange' or coupon.tuk_user_id.id != tuk_user.id:
                    refused = True
                if coupon.product_id.id != item['product_id']:
                    refused = True
                if not coupon_in_validity(coupon):
                    refused = True
                    message = '兑换券不在有效期内'
            if refused:
                # A refused order consumes nothing: give back what earlier items used.
                for line in sale_order.line_ids:
                    line.coupon_ids.write({'state': 'exchange'})
                    line.detail_state = 'cancel'
                sale_order.state = 'cancel'
                sale_order.remark = message
                value = {
                    'order_id': sale_order.id,
                    'code': 400,
                    'message': message,
                }
                return http.Response(json.dumps(value), content_type='application/json')
            if item['num'] != 0:
                for coupon in coupons:
                    coupon.state = 'done'
                    order_line.create({
                        'sale_order_id': sale_order.id,
                        'product_id': item['product_id'],
                        'coupon_ids': [(6, 0, [coupon.id])],
                        'quantity': 1,
                        'unit_price': 0,
                    })
        print('coupon-only order %s: %s lines, submitting' % (sale_order.name, len(sale_order.line_ids)))
        create_tuk_order(sale_order_id=sale_order)
        sale_order.state = 'paid'
        sale_order.is_paid = True
        value = {
            'order_id': sale_order.id,
            'code': 200,
            'message': 'success',
        }
        return http.Response(json.dumps(value), content_type='application/json')

    @http.route('/api/post_sale_order_list_line', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_sale_order_list_line(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo()
        if post.get('token'):
            tuk_user = tuk_user.search([('token', '=', post['token'])], limit=1)
        if not tuk_user:
            data = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(data), content_type='application/json')
        # Someone else's order is looked up exactly as an order that does not exist.
        sale_order = http.request.env['sale.order'].sudo().search([('id', '=', int(post['order_id'])), ('tuk_user_id', '=', tuk_user.id)])
        if not sale_order:
            data = {'code': 400, 'message': '订单不存在'}
            return http.Response(json.dumps(data), content_type='application/json')
        order_lines = http.request.env['sale.order.line'].sudo().search([('sale_order_id', '=', sale_order.id)])
        order_detail = {
            'name': sale_order.name,
            'amount': sale_order.amount,
            'number': sale_order.number,
            'order_id': sale_order.id,
            'create_date': (sale_order.create_date + timedelta(hours=8)).strftime('%Y-%m-%d %H:%M:%S'),
            'store_name': sale_order.store_name,
            'store_code': sale_order.store_code,
            'store_phone': sale_order.store_phone,
            'store_address': sale_order.store_address,
            'city_code': sale_order.city_code,
            'city_name': sale_order.city_name,
            'phone': sale_order.phone,
            'prepay_id': sale_order.prepay_id,
            'remark': sale_order.remark,
            'state': sale_order.state,
            'type': sale_order.type,
            'quantity': len(order_lines),
        }
        detail = []
        for line in order_lines:
            phone = ''
            if line.phone:
                phone = line.phone[-4:]
            detail.append({
                'product_name': line.product_id.name,
                'product_id': line.product_id.id,
                'link_id': line.product_id.link_id,
                'image': line.product_id.image,
                'pick_code': line.pick_code,
                'phone': phone,
                'quantity': line.quantity,
                'unit_price': line.unit_price,
                'total_price': line.total_price,
                'coupon_id': line.coupon_ids.ids,
                'show_remark': get_error_message(line),
            })
        order_detail['detail'] = detail
        if sale_order.state == 'paid':
            data = {
                'code': 200,
                'data': order_detail,
                'message': '订单已支付',
            }
        else:
            data = {
                'code': 400,
                'data': order_detail,
                'message': '订单未支付',
            }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_order_is_paid', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_order_is_paid(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo()
        if post.get('token'):
            tuk_user = tuk_user.search([('token', '=', post['token'])], limit=1)
        if not tuk_user:
            data = {'code': 400, 'message': '用户未登录'}
            return http.Response(json.dumps(data), content_type='application/json')
        create_api_log(log_title='查询订单支付状态(post_order_is_paid)', log_role='前端', log=post['order_id'])
        # Someone else's order is looked up exactly as an order that does not exist.
        sale_order = http.request.env['sale.order'].sudo().search([('id', '=', post['order_id']), ('tuk_user_id', '=', tuk_user.id)])
        print('post_order_is_paid: %s' % sale_order)
        if sale_order.is_paid:
            data = {
                'code': 200,
                'message': 'success',
            }
        else:
            data = {
                'code': 400,
                'message': 'fail',
            }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_pay_result', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_pay_result(self, **post):
        tuk_user = http.request.env['tuk.user'].sudo()
        if post.get('token'):
            tuk_user = tuk_user.search([('token', '=', post['token'])], limit=1)
        if not tuk_user:
            value = {'data': {'code': 400, 'message': '用户未登录'}}
            return http.Response(json.dumps(value), content_type='application/json')
        # Someone else's order is looked up exactly as an order that does not exist: nothing
        # is queried, refunded or sent for it.
        sale_order = http.request.env['sale.order'].sudo().search([('id', '=', post['order_id']), ('tuk_user_id', '=', tuk_user.id)])
        if sale_order:
            # One look at an order at a time (its rows locked), so that each waiting unit is
            # queried, notified and handed over once.
            settle_order(sale_order)
        data = []
        for line in sale_order.line_ids:
            phone = ''
            if line.phone:
                phone = line.phone[-4:]
            show_remark = get_error_message(line)
            data.append({
                'product_name': line.product_id.name,
                'image': line.product_id.image,
                'pick_code': line.pick_code,
                'phone': phone,
                'quantity': line.quantity,
                'unit_price': line.unit_price,
                'total_price': line.total_price,
                'product_id': line.product_id.id,
                'link_id': line.product_id.link_id,
                'coupon_id': line.coupon_ids.ids,
                'detail_state': line.detail_state,
                'show_remark': show_remark,
            })
        value = {
            'data': {
                'code': 200,
                'data': data,
                'state': sale_order.state,
                'message': '返回订单详情成功',
            },
        }
        return http.Response(json.dumps(value), content_type='application/json')
