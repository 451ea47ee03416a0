import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { localDate, mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

function daysBefore(n) {
  const d = new Date();
  d.setDate(d.getDate() - n);
  return localDate(d);
}

test("today's summary, the hourly timeline chart and the idle statistics of seven days", async () => {
  const page = await s.open('#/overview');
  await page.getByTestId('summary').waitFor();
  assert.match(await page.getByTestId('summary').innerText(), /上午主要在 VS Code 中开发/);
  const calls = await mockCalls(page);
  const today = localDate();
  assert.deepEqual(calls.find((c) => c.method === 'get_work_summary').args, [today]);
  assert.deepEqual(calls.find((c) => c.method === 'get_timeline').args, [{ start_date: today, end_date: today }]);
  const idle = calls.filter((c) => c.method === 'get_idle_stats').map((c) => c.args[0].start_date);
  assert.deepEqual(idle.sort(), [6, 5, 4, 3, 2, 1, 0].map(daysBefore));
  await page.close();
});

test('a past busy weekday: charts are drawn with bars, and no generate button is offered', async () => {
  // A recent past day that has records (asked of the mock host, so the test never hits a day off).
  const probe = await s.open('#/overview');
  await probe.getByTestId('summary').waitFor();
  const date = await probe.evaluate(() => {
    const p = (n) => String(n).padStart(2, '0');
    for (let i = 1; i < 30; i++) {
      const d = new Date();
      d.setDate(d.getDate() - i);
      const text = `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
      if (window.__mockHost.dayCount(text) > 0) return text;
    }
    return null;
  });
  await probe.close();
  assert.ok(date);
  const page = await s.open(`#/overview?date=${date}`);
  await page.getByTestId('timeline-chart').waitFor();
  assert.equal(await page.getByTestId('timeline-chart').locator('rect.bar').count(), 24);
  await page.getByTestId('idle-chart').waitFor();
  assert.equal(await page.getByTestId('idle-chart').locator('rect.bar').count(), 7);
  assert.equal(await page.getByRole('button', { name: /立即生成|重新生成/ }).count(), 0);
  await s.shot(page, 'overview', { fullPage: true });
  await page.close();
});

test('without a summary, generating one waits for it and shows it', async () => {
  const page = await s.open('#/overview', { mock_empty: '1' });
  await page.getByText('暂无工作概览').waitFor();
  await page.getByText('这一天没有记录').waitFor();
  await page.getByText('近 7 天没有闲置记录').waitFor();
  await s.shot(page, 'overview-empty');
  await page.getByRole('button', { name: '立即生成' }).click();
  await page.getByRole('status').filter({ hasText: '工作概览生成任务已提交' }).waitFor();
  await page.getByTestId('summary').waitFor({ timeout: 15_000 });
  assert.ok((await mockCalls(page)).some((c) => c.method === 'generate_work_summary'));
  await page.close();
});

test('a generation that stores nothing shows its reason instead of waiting', async () => {
  const page = await s.open('#/overview', { mock_summary: 'fail' });
  await page.getByTestId('summary').waitFor();
  await page.getByRole('button', { name: '重新生成' }).click();
  const failure = page.getByTestId('summary-failure');
  await failure.waitFor({ timeout: 15_000 });
  assert.equal(await failure.innerText(), '工作概览：LLM 分析失败 - 401 Unauthorized: invalid api key');
  // The button is usable again at once, and the earlier summary stays on show.
  await page.getByRole('button', { name: '重新生成' }).waitFor();
  await page.getByTestId('summary').waitFor();
  assert.equal(await page.getByText(/生成时间较长/).count(), 0);
  await s.shot(page, 'overview-summary-failed');
  await page.close();
});

test('failing calls show their messages in their own cards', async () => {
  const page = await s.open('#/overview', { mock_fail: 'get_timeline,get_idle_stats' });
  await page.getByText('模拟故障：get_timeline 调用失败（连接超时）').waitFor();
  await page.getByText('模拟故障：get_idle_stats 调用失败（连接超时）').waitFor();
  await page.getByTestId('summary').waitFor();
  await page.close();
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});
