


class TukController(http.Controller):

    def is_time_in_range(self):
        # Stores take orders from 09:30 to 23:59, Beijing time, both bounds included.
        now = datetime.now(pytz.utc).astimezone(pytz.timezone('Asia/Shanghai'))
        return time(9, 30) <= now.time() <= time(23, 59)

    @http.route('/api/post_city_name', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_city_name(self, **post):
        create_api_log(log_title='根据经纬度获取城市名称', log_role='前端', log=post)
        lat = post['lat']
        lng = post['lng']
        city = ''
        address = ''
        try:
            # The position goes out as query parameters, so that no form value can alter the
            # geocoder request (an '&' or '#' in it would otherwise add keys or drop the map
            # key). A geocoder that cannot be reached is a failure like any other.
            response = requests.get(GEOCODER_URL + '/ws/geocoder/v1/', params={
                'location': lat + ',' + lng,
                'key': '7QHTM-KD2ZP-WX8NV-R4CJE-LB6GY-3FMUA',
            })
            create_api_log(log_title='根据经纬度获取城市response', log_role='腾讯地图', log=response)
            if response.status_code == 200:
                result = response.json()
                create_api_log(log_title='根据经纬度获取城市名称详情', log_role='腾讯地图', log=result)
                print('geocoder reply:', result)
                if result['status'] == 0:
                    city = result['result']['address_component']['city']
                    address = result['result']['address']
                    message = 'success'
                else:
                    message = 'API调用失败，错误信息：' + str(result['message'])
            else:
                message = '请求API时发生错误，状态码：' + str(response.status_code)
        except Exception as e:
            create_api_log(log_title='根据经纬度获取城市名称', log_role='腾讯地图', log=e)
            data = {
                'code': 200,
                'message': '根据经纬度获取城市名称失败',
                'data': [],
            }
            return http.Response(json.dumps(data), content_type='application/json')
        data = {
            'data': {'city': city},
            'address': address,
            'code': 200,
            'message': message,
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_tuk_getcity', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_tuk_getcity(self, **post):
        url = ORDERING_URL + '/TUKCore.asmx/TUK_GetCity'
        payload = {
            'token': request.env['ir.config_parameter'].sudo().get_param('token'),
            'ticket': '',
            'deviceID': '',
        }
        try:
            # A service that cannot be reached, or answers no JSON, is a failure like any other.
            result = requests.post(url, json=payload).json()
            create_api_log(log_title='获取所有城市', log_role='卡券后台', log=result)
            if result['d']['code'] == -2:
                # An expired token: log in once more and repeat the call, never twice.
                payload = tuk_login(payload)
                result = requests.post(url, json=payload).json()
            cities = json.loads(result['d']['data'])
            seen_names = set()
            groups = defaultdict(list)
            for city in cities:
                name_zh = city.get('cityNameZh', '')
                if name_zh in seen_names:
                    continue
                seen_names.add(name_zh)
                name_en = city['cityNameEn']
                groups[name_en[0].upper()].append({
                    'gbCityCode': city['gbCityCode'],
                    'cityNameZh': name_zh,
                    'cityNameEn': name_en,
                    'lat': city.get('latitude', ''),
                    'lng': city.get('longitude', ''),
                })
            city_groups = [
                {'letter': letter, 'cities': groups[letter]} for letter in sorted(groups)
            ]
        except Exception as e:
            create_api_log(log_title='获取城市信息', log_role='卡卷后台位置', log=e)
            data = {
                'code': 200,
                'message': '获取城市信息失败',
                'data': [],
            }
            return http.Response(json.dumps(data), content_type='application/json')
        data = {
            'code': 200,
            'message': '获取城市成功',
            'data': {'data': city_groups},
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_tuk_store', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_tuk_store(self, **post):
        create_api_log(log_title='关键字获取店铺信息', log_role='前端', log=post)
        url = ORDERING_URL + '/TUKCore.asmx/TUK_GetStoreByCityAndKeyWord'
        payload = {
            'token': request.env['ir.config_parameter'].sudo().get_param('token'),
            'cityname': post['cityname'],
            'gbcitycode': post['gbcitycode'],
            'keyword': post['keyword'],
        }
        try:
            # A service that cannot be reached, or answers no JSON, is a failure like any other.
            result = requests.post(url, json=payload).json()
            if result['d']['code'] == -2:
                payload = tuk_login(payload)
                result = requests.post(url, json=payload).json()
            stores = json.loads(result['d']['data'])
            create_api_log(log_title='关键字获取店铺信息', log_role='卡券', log=stores)
            store_list = []
            for store in stores:
                if self.is_time_in_range():
                    open_now = store['bookingMerge']['boolOpenTime']
                else:
                    open_now = False
                distance = geodesic(
                    (store['lat'], store['lng']), (post['user_lat'], post['user_lng'])
                ).kilometers
                store_list.append({
                    'storecode': store['storecode'],
                    'storename': store['storename'],
                    'address': store['address'],
                    'phone': store['phone'] or '',
                    'starttime': store['starttime'],
                    'endtime': store['endtime'],
                    'boolOpenTime': open_now,
                    'lat': store['lat'],
                    'lng': store['lng'],
                    'distance': round(distance, 2),
                })
        except Exception as e:
            create_api_log(log_title='关键字获取店铺信息', log_role='卡卷后台位置', log=e)
            data = {
                'code': 200,
                'message': '获取店铺信息失败',
                'data': [],
            }
            return http.Response(json.dumps(data), content_type='application/json')
        data = {
            'code': 200,
            'message': '获取店铺信息成功',
            'data': store_list,
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_tuk_store_lbs', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_tuk_store_lbs(self, **post):
        create_api_log(log_title='经纬度获取店铺信息', log_role='前端', log=post)
        url = ORDERING_URL + '/TUKCore.asmx/TUK_GetStoreByLbs'
        payload = {
            'token': request.env['ir.config_parameter'].sudo().get_param('token'),
            'lat': post['user_lat'],
            'lng': post['user_lng'],
        }
        try:
            # A service that cannot be reached, or answers no JSON, is a failure like any other.
            result = requests.post(url, json=payload).json()
            if result['d']['code'] == -2:
                payload = tuk_login(payload)
                result = requests.post(url, json=payload).json()
            stores = json.loads(result['d']['data'])['stores']
            store_list = []
            for store in stores:
                if self.is_time_in_range():
                    open_now = store['bookingMerge']['boolOpenTime']
                else:
                    open_now = False
                distance = geodesic(
                    (store['lat'], store['lng']), (post['user_lat'], post['user_lng'])
                ).kilometers
                store_list.append({
                    'storecode': store.get('storecode', ''),
                    'storename': store.get('storename', ''),
                    'address': store.get('address', ''),
                    'phone': store.get('phone', ''),
                    'starttime': store.get('starttime', ''),
                    'endtime': store.get('endtime', ''),
                    'boolOpenTime': open_now,
                    'lat': store['lat'],
                    'lng': store['lng'],
                    'distance': round(distance, 2),
                })
        except Exception as e:
            create_api_log(log_title='经纬度获取店铺信息', log_role='卡卷后台位置', log=e)
            data = {
                'code': 200,
                'message': '获取店铺信息失败',
                'data': [],
            }
            return http.Response(json.dumps(data), content_type='application/json')
        data = {
            'code': 200,
            'message': '获取店铺信息成功',
            'data': store_list,
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_menu_list', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_menu_list(self, **post):
        create_api_log(log_title='查询菜单开始', log_role='卡券', log='post_menu_list')
        url = ORDERING_URL + '/TUKCore.asmx/TUKAPI_GetMenu'
        token = request.env['ir.config_parameter'].sudo().get_param('token')
        # Accounts whose credentials the service refused are tried again after a delay.
        retry_before = datetime.now(pytz.utc).replace(tzinfo=None) - timedelta(seconds=float(ACCOUNT_RETRY_AFTER))
        accounts = request.env['account.config'].sudo().search(['|', ('effective', '=', True), ('retired_at', '<', retry_before)])
        menu = []
        for account in accounts:
            payload = {
                'token': token,
                'date': post['date'],
                'storecode': post['storecode'],
                'ticket': account.ticket,
                'deviceid': account.deviceid,
                'linkid': '',
            }
            try:
                # A reply that is not the service's envelope is an outage, not a refusal of
                # the account: the account stays as it is and the next one is tried. Only a
                # refusal of its credentials at the re-login (by tuk_login) sets it aside.
                result = requests.post(url, json=payload).json()
                create_api_log(log_title='获取菜单信息', log_role='卡卷后台获取菜单', log=result)
                if 'd' not in result:
                    continue
                if result['d']['code'] == -2:
                    payload = tuk_login(payload)
                    result = requests.post(url, json=payload).json()
                    if 'd' not in result or result['d']['code'] != 0:
                        continue
                if result['d']['code'] == 0:
                    menu = json.loads(result['d']['data'])
                    if not account.effective:
                        account.write({'effective': True, 'retired_at': False})
                    break
            except Exception as e:
                create_api_log(log_title='获取菜单信息', log_role='卡卷后台获取菜单', log=e)

        on_sale = set()
        for menu_class in menu:
            if 'childClassList' in menu_class:
                entries = []
                for child_class in menu_class['childClassList'] or []:
                    entries.extend(child_class.get('menuList') or [])
            else:
                entries = menu_class.get('menuList') or []
            for entry in entries:
                if entry.get('saleFlag') == 'Y':
                    on_sale.add(entry.get('linkId', ''))

        split_link_ids = re.compile('[,，]').split

        def is_available(link_id):
            # Every link id of the product must be on sale; a product without one is not.
            if not link_id:
                return False
            return all(piece in on_sale for piece in split_link_ids(link_id))

        def product_entry(product):
            product_id = product.id
            return {
                'num': 0,
                'product_id': product_id,
                'link_id': product_id,
                'coupon_id': [],
                'type': '2',
                'name': product.name,
                'remark': product.remark,
                'unit_price': product.unit_price,
                'image': product.image,
            }

        products = request.env['tuk.product'].sudo()
        # One query for every combo component, rather than one look-up per listed product.
        component_ids = set(request.env['tuk.product.line'].sudo().search([]).mapped('product_id').ids)
        groups = products.read_group(
            domain=[],
            fields=['link_id', 'name', 'remark', 'unit_price', 'image'],
            groupby=['type_id'],
        )
        categories = []
        for group in groups:
            if not group['type_id']:
                # Products not yet put in a category have no place on the menu.
                continue
            children = []
            for product in products.search(group['__domain']):
                is_multiple = product.is_multiple
                link_id = product.link_id
                # one formatted write per product: print() writes each argument on its own
                print(f'menu product {product.id} {link_id} {is_multiple}')
                if is_multiple:
                    grandchildren = []
                    for line in product.line_ids:
                        component = line.product_id
                        if is_available(component.link_id):
                            grandchildren.append(product_entry(component))
                    if grandchildren:
                        entry = product_entry(product)
                        entry['grandchild'] = grandchildren
                        entry['is_multiple'] = is_multiple
                        children.append(entry)
                elif product.id not in component_ids and is_available(link_id):
                    entry = product_entry(product)
                    entry['is_multiple'] = is_multiple
                    children.append(entry)
            if children:
                product_type = request.env['tuk.product.type'].sudo().browse(group['type_id'][0])
                categories.append({
                    'number': product_type.number,
                    'name': product_type.name,
                    'icon': product_type.image,
                    'children': children,
                })
        categories.sort(key=lambda category: category['number'])
        create_api_log(log_title='查询菜单结束', log_role='卡券', log='post_menu_list')
        data = {
            'code': 200,
            'message': '获取菜单信息成功',
            'data': categories,
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_local_menu_list', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_local_menu_list(self, **post):
        url = ORDERING_URL + '/TUKCore.asmx/TUKAPI_GetMenu'
        payload = {
            'token': request.env['ir.config_parameter'].sudo().get_param('token'),
            'date': post['date'],
            'storecode': post['storecode'],
            'linkid': '',
        }
        products = request.env['tuk.product'].sudo()
        try:
            result = requests.post(url, json=payload).json()
            if result['d']['code'] == -2:
                payload = tuk_login(payload)
                result = requests.post(url, json=payload).json()
            if result['d']['code'] != 0:
                raise ValueError('menu refused (%s): %s' % (result['d']['code'], result['d'].get('msg')))
            menu = json.loads(result['d']['data'])
            # A link id that a product already has, alone or among others, gets no new product:
            # repeated synchronisations must not duplicate products nor touch those staff edited.
            known_link_ids = set()
            for link_id in products.search([]).mapped('link_id'):
                if link_id:
                    known_link_ids.add(link_id)
                    known_link_ids.update(re.split('[,，]', link_id))
            # Every new product is read before any is created: a menu that cannot be read
            # whole creates nothing.
            new_products = []
            for menu_class in menu:
                for entry in menu_class.get('menuList') or []:
                    link_id = entry.get('linkId', '')
                    if link_id in known_link_ids:
                        continue
                    known_link_ids.add(link_id)
                    new_products.append({
                        'name': entry.get('nameCn', ''),
                        'link_id': link_id,
                        'image': MENU_IMAGE_PREFIX + (entry.get('imageUrl') or ''),
                        'unit_price': int(entry['price']) / 100,
                        'remark': entry.get('descCn', ''),
                    })
        except Exception as e:
            create_api_log(log_title='同步菜单信息', log_role='卡卷后台获取菜单', log=e)
            data = {
                'code': 400,
                'message': '同步菜单信息失败',
            }
            return http.Response(json.dumps(data), content_type='application/json')
        for vals in new_products:
            products.create(vals)
        data = {
            'code': 200,
            'message': '同步菜单信息成功',
        }
        return http.Response(json.dumps(data), content_type='application/json')
