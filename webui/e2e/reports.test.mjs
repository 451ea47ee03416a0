import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { localDate, mockCalls, resultsDir, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('the list shows each report with its status badge', async () => {
  const page = await s.open('#/reports');
  const list = page.getByTestId('report-list');
  await list.waitFor();
  assert.equal(await page.getByTestId('report-item').count(), 4);
  assert.equal(await list.getByText('已完成').count(), 3);
  assert.equal(await list.getByText('失败').count(), 1);
  assert.match(await list.innerText(), /未找到该时间段的日志记录/);
  await s.shot(page, 'reports');
  assert.deepEqual((await mockCalls(page)).find((c) => c.method === 'get_reports').args, [1, 20]);
  assert.equal(await page.getByTestId('report-pager').count(), 0, 'one page needs no pager');
  await page.close();
});

test('a long list pages through the host, 20 reports at a time', async () => {
  const page = await s.open('#/reports', { mock_reports: '45' }); // 49 reports in all
  await page.getByTestId('report-list').waitFor();
  const pageText = page.getByTestId('report-page');
  assert.equal(await pageText.innerText(), '第 1 / 3 页 · 共 49 份');
  assert.equal(await page.getByTestId('report-item').count(), 20);
  const firstTitle = await page.getByTestId('report-item').first().innerText();

  await page.getByRole('button', { name: '下一页' }).click();
  await pageText.getByText('第 2 / 3 页').waitFor();
  await page.getByRole('button', { name: '下一页' }).click();
  await pageText.getByText('第 3 / 3 页').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="report-item"]').length === 9);
  assert.ok(await page.getByRole('button', { name: '下一页' }).isDisabled());
  await s.shot(page, 'reports-last-page');

  await page.getByRole('button', { name: '上一页' }).click();
  await page.getByRole('button', { name: '上一页' }).click();
  await pageText.getByText('第 1 / 3 页').waitFor();
  // The pager moves at the click; the page's reports follow when the host answers.
  await page
    .waitForFunction((t) => document.querySelector('[data-testid="report-item"]')?.innerText === t, firstTitle, { timeout: 10_000 })
    .catch(() => {});
  assert.equal(await page.getByTestId('report-item').first().innerText(), firstTitle);
  const asked = (await mockCalls(page)).filter((c) => c.method === 'get_reports').map((c) => c.args);
  for (const n of [1, 2, 3]) assert.ok(asked.some((a) => a[0] === n && a[1] === 20), `page ${n} asked`);
  await page.close();
});

test('creating a report sends the chosen range and the list refreshes until it completes', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-list').waitFor();
  await page.getByRole('tab', { name: '周报' }).click();
  await page.getByRole('button', { name: '上周' }).click();
  await page.getByRole('button', { name: '生成周报' }).click();
  await page.getByRole('status').filter({ hasText: '报告生成任务已创建' }).waitFor();
  const first = page.getByTestId('report-item').first();
  await first.getByText(/排队中|生成中/).waitFor();
  await s.shot(page, 'reports-pending');
  await first.getByText('已完成').waitFor({ timeout: 15_000 });

  const args = (await mockCalls(page)).find((c) => c.method === 'create_report').args[0];
  assert.equal(args.report_type, 'weekly');
  const start = new Date(`${args.start_date}T00:00:00`);
  const end = new Date(`${args.end_date}T00:00:00`);
  assert.equal(start.getDay(), 1, 'last week starts on a Monday');
  assert.equal((end - start) / 86_400_000, 6);
  assert.ok(args.end_date < localDate());
  await page.close();
});

test('a start date after the end date is refused in the page', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-list').waitFor();
  await page.getByLabel('开始日期').fill('2026-12-20');
  await page.getByLabel('结束日期').fill('2026-12-10');
  await page.getByRole('button', { name: '生成日报' }).click();
  await page.getByRole('alert').filter({ hasText: '开始日期不能晚于结束日期' }).waitFor();
  assert.ok(!(await mockCalls(page)).some((c) => c.method === 'create_report'));
  await page.close();
});

test('the detail shows the report and saves it as a readable PDF through the host', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-item').first().click();
  const content = page.getByTestId('report-content');
  await content.waitFor();
  assert.ok((await content.locator('h2, h3').count()) >= 3);
  assert.match(await content.innerText(), /今日完成/);
  await s.shot(page, 'report-detail');

  await page.getByRole('button', { name: '保存为 PDF' }).click();
  await page.getByRole('status').filter({ hasText: 'PDF 已保存到' }).waitFor({ timeout: 20_000 });
  const calls = await mockCalls(page);
  const select = calls.find((c) => c.method === 'select_pdf_save_path');
  assert.match(select.args[0], /^日报_\d{4}-\d{2}-\d{2}_\d{4}-\d{2}-\d{2}\.pdf$/);
  const save = calls.find((c) => c.method === 'save_pdf_to_path');
  assert.match(save.args[1], /日报_.*\.pdf$/);

  const pdf = Buffer.from(save.args[0], 'base64');
  writeFileSync(join(resultsDir, 'report.pdf'), pdf);
  const text = pdf.toString('latin1');
  assert.ok(text.startsWith('%PDF-1.4'));
  assert.ok(text.trimEnd().endsWith('%%EOF'));
  assert.match(text, /\/Type \/Pages \/Kids \[[^\]]+\] \/Count 1/);
  // The xref offset points at the table.
  const xref = Number(/startxref\n(\d+)/.exec(text)[1]);
  assert.equal(text.slice(xref, xref + 4), 'xref');

  // Look at the first page as a person would: its image must show the Chinese text.
  const start = text.indexOf('stream\n', text.indexOf('/DCTDecode')) + 7;
  const end = text.indexOf('\nendstream', start);
  const jpeg = pdf.subarray(start, end).toString('base64');
  const view = await s.open('#/reports');
  await view.setContent(`<body style="margin:0;background:#888"><img style="width:620px" src="data:image/jpeg;base64,${jpeg}"></body>`);
  await view.waitForFunction(() => document.images[0]?.complete && document.images[0].naturalWidth > 0);
  assert.deepEqual(await view.evaluate(() => [document.images[0].naturalWidth, document.images[0].naturalHeight]), [1240, 1754]);
  await view.setViewportSize({ width: 620, height: 877 });
  await s.shot(view, 'report-pdf-page1');
  await view.close();
  await page.close();
});

test('a long report becomes a PDF of several numbered pages', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-item').filter({ hasText: '月报' }).click();
  await page.getByTestId('report-content').getByText('第四周').waitFor();
  await page.getByRole('button', { name: '保存为 PDF' }).click();
  await page.getByRole('status').filter({ hasText: 'PDF 已保存到' }).waitFor({ timeout: 20_000 });
  const save = (await mockCalls(page)).find((c) => c.method === 'save_pdf_to_path');
  const pdf = Buffer.from(save.args[0], 'base64');
  const text = pdf.toString('latin1');
  const pages = Number(/\/Type \/Pages \/Kids \[[^\]]+\] \/Count (\d+)/.exec(text)[1]);
  assert.ok(pages >= 2, `${pages} page(s)`);
  assert.equal((text.match(/\/DCTDecode/g) ?? []).length, pages);
  // Show the second page for a look.
  const at = text.indexOf('/DCTDecode', text.indexOf('/DCTDecode') + 1);
  const start = text.indexOf('stream\n', at) + 7;
  const jpeg = pdf.subarray(start, text.indexOf('\nendstream', start)).toString('base64');
  const view = await s.open('#/reports');
  await view.setViewportSize({ width: 620, height: 877 });
  await view.setContent(`<body style="margin:0"><img style="width:620px" src="data:image/jpeg;base64,${jpeg}"></body>`);
  await view.waitForFunction(() => document.images[0]?.complete && document.images[0].naturalWidth > 0);
  await s.shot(view, 'report-pdf-page2');
  await view.close();
  await page.close();
});

test('cancelling the save dialog writes nothing', async () => {
  const page = await s.open('#/reports', { mock_fail: '' });
  await page.getByTestId('report-item').first().click();
  await page.getByTestId('report-content').waitFor();
  await page.evaluate(() => {
    const host = window.__mockHost;
    const orig = host.call.bind(host);
    host.call = (m, a) => (m === 'select_pdf_save_path' ? Promise.resolve({ success: false, message: '用户取消' }) : orig(m, a));
  });
  await page.getByRole('button', { name: '保存为 PDF' }).click();
  await page.waitForTimeout(300);
  assert.ok(!(await mockCalls(page)).some((c) => c.method === 'save_pdf_to_path'));
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.close();
});

test('deleting asks first and returns to the list without the report', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-item').first().click();
  await page.getByTestId('report-content').waitFor();
  const id = decodeURIComponent((await page.evaluate(() => location.hash)).split('/').pop());
  await page.getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除报告' }).getByRole('button', { name: '删除' }).click();
  await page.getByRole('status').filter({ hasText: '报告已删除' }).waitFor();
  await page.getByTestId('report-list').waitFor();
  assert.equal(await page.getByTestId('report-item').count(), 3);
  assert.deepEqual((await mockCalls(page)).find((c) => c.method === 'delete_report').args, [id]);
  await page.close();
});

test('a failed report shows its error; a missing one says so', async () => {
  const page = await s.open('#/reports');
  await page.getByTestId('report-item').filter({ hasText: '失败' }).click();
  await page.getByText('报告生成失败').waitFor();
  await page.getByText('未找到该时间段的日志记录').first().waitFor();
  assert.equal(await page.getByRole('button', { name: '保存为 PDF' }).isDisabled(), true);
  await page.evaluate(() => (location.hash = '#/reports/report_missing'));
  await page.getByText('无法打开报告').waitFor();
  await page.getByText('报告不存在').waitFor();
  await page.close();
});

test('a failing list call shows its message; an empty list invites the first report', async () => {
  const failing = await s.open('#/reports', { mock_fail: 'get_reports' });
  await failing.getByText('模拟故障：get_reports 调用失败（连接超时）').waitFor();
  await failing.close();
  const empty = await s.open('#/reports', { mock_empty: '1' });
  await empty.getByText('还没有报告').waitFor();
  await s.shot(empty, 'reports-empty');
  await empty.close();
});

test('no page error and no request leaves the machine', () => {
  assert.deepEqual(s.problems, []);
  assert.deepEqual(s.outside, []);
});
