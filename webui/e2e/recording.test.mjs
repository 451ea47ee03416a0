import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('every page shows the recording state; a pause holds captures until resumed', async () => {
  const page = await s.open('#/dashboard');
  const bar = page.getByTestId('recording-state');
  await bar.getByText('正在记录').waitFor();
  assert.equal(await bar.getAttribute('data-state'), 'recording');

  await bar.getByRole('button', { name: '暂停记录 ▾' }).click();
  const choices = await bar.getByRole('menuitem').allInnerTexts();
  assert.deepEqual(choices, ['暂停 15 分钟', '暂停 1 小时', '暂停到明天', '暂停直到手动恢复']);
  await bar.getByRole('menuitem', { name: '暂停 1 小时' }).click();
  await bar.getByText(/^已暂停记录，至 \d\d:\d\d 自动恢复$/).waitFor();
  assert.equal(await bar.getAttribute('data-state'), 'paused');
  await s.shot(page, 'recording-paused');

  // Capture now says that recording is paused.
  await page.getByRole('button', { name: '立即截图' }).click();
  await page.getByText('记录已暂停，本次未截图').first().waitFor();

  // The other pages carry the same state in their head.
  for (const hash of ['#/logs', '#/reports', '#/overview', '#/about']) {
    await page.evaluate((h) => (window.location.hash = h), hash);
    await page.getByTestId('recording-state').getByText(/^已暂停记录/).waitFor();
  }
  await page.getByTestId('recording-state').getByRole('button', { name: '恢复记录' }).click();
  await page.getByTestId('recording-state').getByText('正在记录').waitFor();
  assert.equal(await page.getByRole('button', { name: '恢复记录' }).count(), 0);

  const pauses = (await mockCalls(page)).filter((c) => c.method === 'set_pause').map((c) => c.args[0].duration);
  assert.deepEqual(pauses, ['1h', 'off']);
  await page.close();
});
