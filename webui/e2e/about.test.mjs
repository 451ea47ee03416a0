import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('version, an available update, download with progress, then install', async () => {
  const page = await s.open('#/about');
  await page.getByTestId('app-version').getByText('1.2.1').waitFor();
  // The start-up check already found the update; the sidebar marks it.
  await page.getByTestId('update-available').waitFor();
  assert.match(await page.getByTestId('update-available').innerText(), /发现新版本 1\.3\.0/);
  assert.match(await page.getByTestId('update-available').innerText(), /82\.5 MB/);
  await s.shot(page, 'about');

  await page.getByRole('button', { name: '下载更新' }).click();
  await page.getByTestId('download-progress').getByText('正在下载…').waitFor();
  const bar = page.getByRole('progressbar');
  await page.getByTestId('download-progress').getByText('下载完成').waitFor({ timeout: 10_000 });
  assert.equal(await bar.getAttribute('aria-valuenow'), '100');
  await s.shot(page, 'about-downloaded');

  await page.getByRole('button', { name: '立即安装' }).click();
  await page.getByRole('dialog', { name: '安装新版本' }).getByRole('button', { name: '立即安装' }).click();
  await page.getByText('安装程序已启动，应用即将关闭').waitFor();

  const calls = await mockCalls(page);
  const download = calls.find((c) => c.method === 'download_update');
  assert.equal(download.args[0].version, '1.3.0');
  assert.ok(calls.some((c) => c.method === 'get_update_progress'));
  assert.ok(calls.some((c) => c.method === 'install_update'));
  await page.close();
});

test('an installer that fails its check is refused and can be downloaded again', async () => {
  const page = await s.open('#/about', { mock_update: 'badhash' });
  await page.getByRole('button', { name: '下载更新' }).click();
  await page.getByTestId('download-progress').getByText('下载完成').waitFor({ timeout: 10_000 });
  await page.getByRole('button', { name: '立即安装' }).click();
  await page.getByRole('dialog', { name: '安装新版本' }).getByRole('button', { name: '立即安装' }).click();
  await page.getByTestId('install-refused').getByText('文件校验失败，请重新下载').waitFor();
  assert.equal(await page.getByRole('button', { name: '立即安装' }).count(), 0);
  await s.shot(page, 'about-install-refused');

  await page.getByRole('button', { name: '重新下载' }).click();
  await page.getByTestId('download-progress').getByText('下载完成').waitFor({ timeout: 10_000 });
  await page.getByRole('button', { name: '立即安装' }).waitFor();
  assert.equal(await page.getByTestId('install-refused').count(), 0);
  const downloads = (await mockCalls(page)).filter((c) => c.method === 'download_update');
  assert.equal(downloads.length, 2);
  await page.close();
});

test('skipping a normal update stores the version and hides it', async () => {
  const page = await s.open('#/about');
  await page.getByTestId('update-available').waitFor();
  await page.getByRole('button', { name: '跳过此版本' }).click();
  await page.getByTestId('update-status').waitFor();
  assert.deepEqual((await mockCalls(page)).find((c) => c.method === 'skip_update').args, [{ version: '1.3.0' }]);
  // A new check honours the skip.
  await page.getByRole('button', { name: '检查更新' }).click();
  await page.getByRole('status').filter({ hasText: '当前已是最新版本' }).waitFor();
  await page.close();
});

test('a mandatory update cannot be skipped', async () => {
  const page = await s.open('#/about', { mock_update: 'force' });
  await page.getByTestId('update-available').getByText('重要更新').waitFor();
  assert.equal(await page.getByRole('button', { name: '跳过此版本' }).count(), 0);
  await page.close();
});

test('no update: checking says the version is current; outside pages open through the host', async () => {
  const page = await s.open('#/about', { mock_update: 'none' });
  await page.getByTestId('update-status').waitFor();
  await page.getByRole('button', { name: '检查更新' }).click();
  await page.getByTestId('update-status').getByText('已是最新版本').waitFor();
  await page.getByRole('button', { name: '龙虾页面' }).click();
  await page.getByRole('status').filter({ hasText: '已打开龙虾页面' }).waitFor();
  await page.getByRole('button', { name: '官网下载页' }).click();
  await page.getByRole('status').filter({ hasText: '已打开下载页面' }).waitFor();
  await page.close();
});

test('a failing check shows its message', async () => {
  const page = await s.open('#/about', { mock_fail: 'check_update', mock_update: 'none' });
  await page.getByRole('button', { name: '检查更新' }).click();
  await page.getByRole('alert').filter({ hasText: '模拟故障：check_update 调用失败' }).waitFor();
  await page.close();
});

test('signing out from the account card returns to the login page', async () => {
  const page = await s.open('#/about');
  await page.locator('.card').filter({ hasText: '账号' }).getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('dialog', { name: '退出登录' }).getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  await page.close();
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});
