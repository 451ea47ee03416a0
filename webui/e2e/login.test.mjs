import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('signed out: the start route is the login page and app pages redirect there', async () => {
  const page = await s.open('', { mock: 'signed-out' });
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/login');
  await s.shot(page, 'login');

  await page.evaluate(() => (location.hash = '#/reports'));
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/login');

  // An empty phone is refused in the page; nothing is sent.
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: '请输入手机号' }).waitFor();
  assert.ok(!(await mockCalls(page)).some((c) => c.method === 'login'));
  await page.close();
});

test('on a Wayland desktop the page promises no Return-key capture and shows why no monitor is listed', async () => {
  const usual = await s.open('', { mock: 'signed-out' });
  await usual.getByText('定时与回车触发截图', { exact: false }).waitFor();
  await usual.close();

  const page = await s.open('', { mock: 'signed-out', mock_session: 'wayland' });
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  const text = await page.locator('body').innerText();
  assert.match(text, /定时触发截图，AI 识别正在进行的工作/);
  assert.doesNotMatch(text, /回车/);
  // Signing in reaches the dashboard although the display could not be read.
  await page.getByLabel('手机号').fill('13800138000');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('NorvaneAI日报助手 控制台').waitFor();
  await page.getByText('未检测到显示器').waitFor();
  await page.getByText('无法连接 X 显示服务器', { exact: false }).waitFor();
  await page.close();
});

test('a registered user with a bound device signs in straight to the dashboard', async () => {
  const page = await s.open('#/login', { mock: 'signed-out' });
  await page.getByLabel('手机号').fill('  13800138000 ');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('NorvaneAI日报助手 控制台').waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/dashboard');
  const login = (await mockCalls(page)).find((c) => c.method === 'login');
  assert.deepEqual(login.args, [{ phone: '13800138000' }]);
  await page.close();
});

test('an unknown number registers, then binds the device, then reaches the dashboard', async () => {
  const page = await s.open('#/login', { mock: 'signed-out' });
  await page.getByLabel('手机号').fill('13712345678');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: '创建账号' }).waitFor();
  assert.equal(await page.getByLabel('手机号').inputValue(), '13712345678');

  // Required fields are checked in order before anything is sent.
  await page.getByRole('button', { name: '注册并继续' }).click();
  await page.getByRole('alert').filter({ hasText: '请输入姓名' }).waitFor();
  await page.getByLabel('姓名').fill('王小明');
  await page.getByLabel('岗位').fill('测试工程师');
  await s.shot(page, 'register');
  await page.getByRole('button', { name: '注册并继续' }).click();

  await page.getByRole('heading', { name: '绑定这台电脑' }).waitFor();
  assert.equal(await page.getByLabel('设备名称').inputValue(), '王小明的电脑');
  await page.getByLabel('设备名称').fill('');
  await page.getByRole('button', { name: '绑定设备' }).click();
  await page.getByRole('alert').filter({ hasText: '请输入设备名称' }).waitFor();
  await page.getByLabel('设备名称').fill('测试部笔记本');
  await s.shot(page, 'bind-device');
  await page.getByRole('button', { name: '绑定设备' }).click();
  await page.getByText('NorvaneAI日报助手 控制台').waitFor();

  const calls = await mockCalls(page);
  assert.deepEqual(calls.find((c) => c.method === 'register').args, [
    { phone: '13712345678', name: '王小明', position: '测试工程师', department: '' },
  ]);
  assert.deepEqual(calls.find((c) => c.method === 'bind_device_api').args, [{ device_name: '测试部笔记本' }]);
  await page.close();
});

test('a known user whose device is unbound is sent to the binding step', async () => {
  const page = await s.open('#/login', { mock: 'signed-out' });
  await page.getByLabel('手机号').fill('13900139000');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('heading', { name: '绑定这台电脑' }).waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/bind-device');
  await page.close();
});

test('a failed sign-in call shows its message', async () => {
  const page = await s.open('#/login', { mock: 'signed-out', mock_fail: 'login' });
  await page.getByLabel('手机号').fill('13800138000');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: '模拟故障：login 调用失败' }).waitFor();
  await page.close();
});

test('the rebind alert asks the user to sign in again, and signing out returns to login', async () => {
  const page = await s.open('#/dashboard', { mock_alert: '1' });
  const dialog = page.getByRole('dialog', { name: '需要重新绑定设备' });
  await dialog.waitFor();
  await s.shot(page, 'rebind-alert');
  await dialog.getByRole('button', { name: '稍后处理' }).click();
  await page.getByTestId('rebind-banner').waitFor();
  await page.getByTestId('rebind-banner').getByRole('button', { name: '重新登录' }).click();
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  assert.ok((await mockCalls(page)).some((c) => c.method === 'logout'));
  await page.close();
});

test('when the start-up call fails the page says why and can retry', async () => {
  const page = await s.open('', { mock_fail: 'get_bootstrap' });
  await page.getByText('无法启动界面').waitFor();
  await page.getByText('模拟故障：get_bootstrap 调用失败（连接超时）').waitFor();
  await page.getByRole('button', { name: '重试' }).waitFor();
  await page.close();
});

test('signing out from the sidebar asks first', async () => {
  const page = await s.open('#/dashboard');
  await page.getByRole('button', { name: '退出登录' }).click();
  const dialog = page.getByRole('dialog', { name: '退出登录' });
  await dialog.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  await page.close();
});

test('an injected host bridge is used instead of the demo host', async () => {
  // What the desktop program injects before the page loads: call(method, args) -> Promise.
  const init = () => {
    window.hostCalls = [];
    const user = { phone: '13800138000', name: '真实用户', position: '工程师', department: null };
    let signedIn = false;
    window.kestrelBridge = {
      call(method, args) {
        window.hostCalls.push([method, args]);
        if (method === 'get_bootstrap') {
          return Promise.resolve({
            app_name: 'NorvaneAI日报助手', app_version: '1.2.1', logged_in: signedIn, device_id: 'dev-1',
            user: signedIn ? user : null, initial_route: signedIn ? '/dashboard' : '/login', log_dir: '/tmp/log',
            autostart: { supported: false, enabled: false }, config_status: { loaded: true, fail_count: 0, show_alert: false },
            dashboard: null,
          });
        }
        if (method === 'login') {
          signedIn = true;
          return Promise.resolve({ success: true, message: '登录成功', need_bind_device: false });
        }
        return Promise.reject(new Error(`ApiCallError: ${method} 暂不可用`));
      },
    };
  };
  const page = await s.open('', {}, { init });
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  await page.getByLabel('手机号').fill('13800138000');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  // Every other operation rejects here: the dashboard shows the host's message.
  await page.getByText('ApiCallError: get_dashboard 暂不可用').waitFor();
  assert.equal(await page.evaluate(() => typeof window.__mockHost), 'undefined');
  assert.equal(await page.locator('.demo-ribbon').count(), 0);
  const calls = await page.evaluate(() => window.hostCalls);
  assert.deepEqual(calls.slice(0, 3), [['get_bootstrap', []], ['login', [{ phone: '13800138000' }]], ['get_bootstrap', []]]);
  await page.close();
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});
