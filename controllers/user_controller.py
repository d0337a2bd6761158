


class UserController(http.Controller):

    @http.route('/api/post_keyword_config', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_keyword_config(self, **post):
        keyword_config = http.request.env['keyword.config'].sudo().search([('name', '=', post['type'])])
        keyword_list = []
        if keyword_config:
            keyword_list = keyword_config.keyword.split('，')
        data = {
            'code': 200,
            'data': keyword_list,
            'message': 'success',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_user_token', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_user_token(self, **post):
        user = http.request.env['tuk.user'].sudo().search([('token', '=', post['token'])])
        state = False
        if user:
            state = True
        data = {
            'code': 200,
            'data': {'state': state},
            'message': 'success',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @http.route('/api/post_user_login', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_user_login(self, **post):
        api_config = http.request.env['api.config'].sudo().search([('name', '=', 'wxapi')])
        appid = api_config.app_id
        secret = api_config.secret
        code = post['code']
        # Values go out as query parameters, encoded: a code cannot add or cut a parameter.
        res = requests.get(WECHAT_API_URL + '/sns/oauth2/access_token', params={
            'appid': appid,
            'secret': secret,
            'code': code,
            'grant_type': 'authorization_code',
        }).json()
        if 'openid' not in res or 'access_token' not in res:
            # WeChat refused the code (unknown, used or expired): its errcode and errmsg say why.
            data = {
                'code': 400,
                'message': '微信登录失败',
                'errcode': res.get('errcode'),
                'errmsg': res.get('errmsg', 'the code exchange gave no openid or access_token'),
            }
            print('WeChat code exchange refused: %s %s' % (data['errcode'], data['errmsg']))
            return http.Response(json.dumps(data), content_type='application/json')
        openid = res['openid']
        # WeChat sends a unionid only for apps bound to an open-platform account.
        unionid = res.get('unionid') or False
        access_token = res['access_token']
        user_info = requests.get(WECHAT_API_URL + '/sns/userinfo', params={
            'access_token': access_token,
            'openid': openid,
            'lang': 'zh_CN',
        }).json()
        user = http.request.env['tuk.user'].sudo().search([('openid', '=', openid)])
        if not user and 'nickname' not in user_info:
            data = {
                'code': 400,
                'message': '微信登录失败',
                'errcode': user_info.get('errcode'),
                'errmsg': user_info.get('errmsg', 'the user information gave no nickname'),
            }
            print('WeChat user information refused: %s %s' % (data['errcode'], data['errmsg']))
            return http.Response(json.dumps(data), content_type='application/json')
        name = False
        if not user:
            nickname = user_info['nickname']
            # WeChat sends raw UTF-8 without a charset, so the reply reads as ISO-8859-1 and
            # the nickname arrives as mojibake. A nickname that cannot be read back that way
            # (escaped characters above U+00FF, bytes that are not UTF-8) is kept as received.
            try:
                name = nickname.encode('ISO-8859-1').decode('utf-8')
            except (UnicodeEncodeError, UnicodeDecodeError):
                name = nickname
        # The user is made (or given a missing token) in a transaction of its own: two first
        # logins at once make one user, and no conflict exchanges the used code again.
        token = login_user(openid=openid, unionid=unionid, name=name)
        data = {
            'data': {'token': token},
            'code': 200,
            'message': '登录用户成功',
        }
        return http.Response(json.dumps(data), content_type='application/json')

    @validate_token
    @http.route('/api/post_user_info', auth='public', cors="*", csrf=False, methods=['POST'])
    def post_user_info(self, **post):
        data = {
            'name': http.request.tuk_user_id.name,
            'code': 200,
            'message': 'success',
        }
        return http.Response(json.dumps(data), content_type='application/json')


