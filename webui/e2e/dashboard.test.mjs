import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('signed in: the start route is the dashboard with counts, status lines, settings and monitors', async () => {
  const page = await s.open('');
  await page.getByText('NorvaneAI日报助手 控制台').waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/dashboard');
  assert.match(await page.getByTestId('stat-success').innerText(), /128/);
  assert.match(await page.getByTestId('stat-pending').innerText(), /1/);
  // Newest status line first.
  const first = await page.getByTestId('status-lines').locator('li').first().innerText();
  assert.match(first, /AI 分析完成，日志已写入/);
  // The key is shown only in its masked form.
  assert.match(await page.getByTestId('masked-key').innerText(), /^ark-\*+9f2c$/);
  assert.equal(await page.getByTestId('monitor').count(), 2);
  assert.match(await page.getByTestId('settings').innerText(), /2 分钟/);
  // Token figures arrive with a later poll once the refresh started by the dashboard has finished.
  await page.getByTestId('stat-tokens').getByText('384.5万').waitFor({ timeout: 10_000 });
  assert.match(await page.getByTestId('stat-tokens').innerText(), /输入 341.3万 · 输出 43.2万/);
  await s.shot(page, 'dashboard', { fullPage: true });
  const calls = await mockCalls(page);
  assert.ok(calls.some((c) => c.method === 'get_dashboard'));
  assert.ok(calls.filter((c) => c.method === 'get_runtime_state').every((c) => typeof c.args[0] === 'boolean'));
  await page.close();
});

test('records waiting for the cloud are told above the counts, and only then', async () => {
  const waiting = await s.open('#/dashboard', { mock_uploads: '37' });
  await waiting.getByTestId('pending-uploads').getByText('37 条日志暂存在本机，云端可达后自动上传').waitFor();
  await waiting.close();
  const none = await s.open('#/dashboard');
  await none.getByTestId('stat-success').waitFor();
  assert.equal(await none.getByTestId('pending-uploads').count(), 0);
  await none.close();
});

test('at rest the dashboard runs no endless animation; the live dot blinks with each refresh', async () => {
  // The desktop window paints in software: an animation that never ends repaints every frame
  // and keeps the page's process busy for as long as the dashboard is open.
  const page = await s.open('#/dashboard');
  await page.getByTestId('status-lines').waitFor();
  const endless = await page.evaluate(() =>
    document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => a.effect?.target?.className ?? '?'));
  assert.deepEqual(endless, []);
  const dot = page.getByTestId('live-dot');
  const dim = async () => (await dot.getAttribute('class')).includes('dim');
  const before = await dim();
  await page.waitForFunction((was) => document.querySelector('[data-testid=live-dot]').classList.contains('dim') !== was, before, { timeout: 10_000 });
  await page.close();
});

test('capture now submits a capture and the live status lines pick up its progress', async () => {
  const page = await s.open('#/dashboard');
  await page.getByTestId('status-lines').waitFor();
  await page.getByRole('button', { name: '立即截图' }).click();
  await page.getByRole('status').filter({ hasText: '截图任务已提交' }).waitFor();
  await page.getByTestId('status-lines').getByText('正在立即截图记录').waitFor();
  await page.getByTestId('stat-success').getByText('129').waitFor({ timeout: 10_000 });
  await page.close();
});

test('start at login toggles, the log folder opens, and the open API key is shown on request', async () => {
  const page = await s.open('#/dashboard');
  const toggle = page.getByRole('switch', { name: '开机自启' });
  await toggle.waitFor();
  assert.equal(await toggle.getAttribute('aria-checked'), 'false');
  await toggle.click();
  await page.getByRole('status').filter({ hasText: '已开启开机自启' }).waitFor();
  assert.equal(await toggle.getAttribute('aria-checked'), 'true');

  await page.getByRole('button', { name: '打开', exact: true }).click();
  await page.getByRole('status').filter({ hasText: '已请求打开日志目录' }).waitFor();

  await page.getByRole('button', { name: '查看密钥' }).click();
  const key = page.getByTestId('open-api-key');
  await key.waitFor();
  assert.match(await key.innerText(), /^nvk_li•+a9b4$/);
  await page.getByRole('button', { name: '显示' }).click();
  assert.equal(await key.innerText(), 'nvk_live_8f2a64d13e5c0e7d21a9b4');

  const calls = await mockCalls(page);
  assert.deepEqual(calls.find((c) => c.method === 'toggle_autostart').args, [{ enabled: true }]);
  assert.deepEqual(calls.find((c) => c.method === 'get_open_api_key').args, [false]);
  await page.close();
});

test('quitting asks first, then calls quit_app and shows the closing screen', async () => {
  const page = await s.open('#/dashboard');
  await page.getByRole('button', { name: '退出', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '退出 NorvaneAI日报助手' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: '取消' }).click();
  assert.ok(!(await mockCalls(page)).some((c) => c.method === 'quit_app'));
  await page.getByRole('button', { name: '退出', exact: true }).click();
  await dialog.getByRole('button', { name: '退出程序' }).click();
  await page.getByText('正在退出 NorvaneAI日报助手').waitFor();
  assert.ok((await mockCalls(page)).some((c) => c.method === 'quit_app'));
  await page.close();
});

test('a failing dashboard call shows its message and a retry', async () => {
  const page = await s.open('#/dashboard', { mock_fail: 'get_dashboard' });
  await page.getByText('模拟故障：get_dashboard 调用失败（连接超时）').waitFor();
  await page.getByRole('button', { name: '重试' }).waitFor();
  await s.shot(page, 'dashboard-error');
  await page.close();
});

test('a failing action reports its message', async () => {
  const page = await s.open('#/dashboard', { mock_fail: 'capture_now' });
  await page.getByRole('button', { name: '立即截图' }).click();
  await page.getByRole('alert').filter({ hasText: '模拟故障：capture_now 调用失败' }).waitFor();
  await page.close();
});

test('every page fits the minimum window size without sideways scrolling', async () => {
  for (const hash of ['#/dashboard', '#/logs', '#/reports', '#/overview', '#/about']) {
    const page = await s.open(hash);
    await page.setViewportSize({ width: 800, height: 500 });
    await page.locator('.main .card').first().waitFor();
    await page.waitForFunction(() => !document.querySelector('.loading'));
    const [scroll, client] = await page.evaluate(() => {
      const m = document.querySelector('.main');
      return [m.scrollWidth, m.clientWidth];
    });
    assert.ok(scroll <= client, `${hash}: ${scroll} > ${client}`);
    if (hash === '#/logs') await s.shot(page, 'logs-small-window');
    await page.close();
  }
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});

test('a desktop that needs screen-recording consent shows the grant step until it is granted', async () => {
  const plain = await s.open('#/dashboard');
  await plain.getByTestId('stat-success').waitFor();
  await plain.waitForTimeout(300);
  assert.equal(await plain.getByTestId('screen-recording-step').count(), 0, 'X11, Windows, macOS: no step');
  await plain.close();

  const page = await s.open('#/dashboard', { mock_cast: 'needed', mock_speed: 'fast' });
  const step = page.getByTestId('screen-recording-step');
  await step.getByText('授予屏幕录制权限').first().waitFor();
  await s.shot(page, 'dashboard-screen-recording');
  await page.getByTestId('grant-screen-recording').click();
  await step.waitFor({ state: 'detached', timeout: 10_000 });
  const calls = await mockCalls(page);
  assert.equal(calls.filter((c) => c.method === 'request_screen_recording').length, 1);
  await page.close();
});
