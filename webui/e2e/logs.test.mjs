import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { localDate, mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('the host opens the log view by setting the hash; calendar, day timeline and newest record show', async () => {
  const page = await s.open('#/dashboard');
  await page.getByText('NorvaneAI日报助手 控制台').waitFor();
  await page.evaluate(() => (window.location.hash = '#/logs'));
  await page.getByTestId('calendar').waitFor();
  assert.match(await page.getByTestId('month-summary').innerText(), /本月 [\d,]+ 条记录 · 覆盖 \d+ 天/);
  const calls = await mockCalls(page);
  assert.deepEqual(calls.find((c) => c.method === 'get_log_calendar').args, [localDate().slice(0, 7)]);
  assert.deepEqual(calls.find((c) => c.method === 'get_log_day').args, [localDate()]);
  await page.close();
});

test('a busy past day: heat colours, timeline newest first, record with analysis HTML and raw JSON', async () => {
  // Pick the busiest day of last month so that the test never depends on today's hour.
  const page = await s.open('#/logs');
  await page.getByTestId('calendar').waitFor();
  await page.getByRole('button', { name: '上个月' }).click();
  await page.waitForFunction(() => !document.querySelector('.loading'));
  const busiest = await page.evaluate(() => {
    const days = [...document.querySelectorAll('.cal-day[data-date]')].filter((b) => b.querySelector('.c'));
    days.sort((a, b) => Number(b.querySelector('.c').textContent) - Number(a.querySelector('.c').textContent));
    return { date: days[0].dataset.date, cls: days[0].className, count: Number(days[0].querySelector('.c').textContent) };
  });
  assert.match(busiest.cls, /heat-4/);
  await page.locator(`.cal-day[data-date="${busiest.date}"]`).click();
  await page.getByTestId('timeline').waitFor();
  const times = await page.getByTestId('timeline').locator('.tl-time').allInnerTexts();
  assert.equal(times.length, busiest.count);
  assert.deepEqual(times, [...times].sort().reverse());

  // The newest record opens by itself.
  const record = page.getByTestId('record');
  await record.waitFor();
  assert.match(await record.innerText(), new RegExp(`${busiest.date} ${times[0]}`));
  const analysis = page.getByTestId('analysis');
  assert.ok((await analysis.locator('h2, p').count()) > 0);
  await s.shot(page, 'logs');

  // Choosing another entry loads it; the raw tab shows the JSON as text.
  await page.getByTestId('timeline').locator('button').nth(2).click();
  await page.waitForFunction((t) => document.querySelector('[data-testid=record]')?.textContent.includes(t), times[2]);
  await page.getByRole('tab', { name: '原始数据' }).click();
  const raw = await page.getByTestId('raw-json').innerText();
  const parsed = JSON.parse(raw);
  assert.equal(typeof parsed.recorded_at, 'string');
  assert.ok(parsed.recorded_at.includes(busiest.date));
  await s.shot(page, 'logs-raw');
  const entryCall = (await mockCalls(page)).filter((c) => c.method === 'get_log_entry').pop();
  assert.equal(typeof entryCall.args[0], 'string');
  await page.close();
});

test('a day without records and a missing record show their empty states', async () => {
  const page = await s.open('#/logs?day=2020-01-01&entry=99', { mock_empty: '1' });
  await page.getByText('这一天没有记录').waitFor();
  await page.getByText('没有找到这条日志。').waitFor();
  await page.getByRole('alert').filter({ hasText: '日志不存在' }).waitFor();
  await s.shot(page, 'logs-empty');
  await page.close();
});

test('a failing calendar call shows its message', async () => {
  const page = await s.open('#/logs', { mock_fail: 'get_log_calendar' });
  await page.getByText('模拟故障：get_log_calendar 调用失败（连接超时）').waitFor();
  // The day view still loads; early in the morning today may have no records yet, so its
  // timeline or its empty state, whichever today has.
  await page.locator('[data-testid=timeline], .empty-state, :text("这一天没有记录")').first().waitFor();
  await page.close();
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});
