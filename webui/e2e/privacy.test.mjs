import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mockCalls, startSession } from './harness.mjs';

let s;
before(async () => {
  s = await startSession();
});
after(() => s.close());

test('the privacy page lists the default rules and says what this desktop enforces', async () => {
  const page = await s.open('#/privacy');
  await page.getByTestId('privacy-enforcement').waitFor();
  assert.match(await page.getByTestId('privacy-enforcement').innerText(), /全部规则/);
  const rules = page.getByTestId('privacy-rule');
  await rules.first().waitFor();
  assert.equal(await rules.count(), 8);
  assert.equal(await page.getByLabel('第 1 条规则内容').inputValue(), 'InPrivate');
  assert.equal(await page.getByLabel('第 6 条规则匹配对象').inputValue(), 'app');
  assert.equal(await page.getByLabel('第 6 条规则内容').inputValue(), 'KeePassXC');
  await s.shot(page, 'privacy');
  await page.close();
});

test('an expression that does not compile is shown and nothing is saved; a good list is saved', async () => {
  const page = await s.open('#/privacy');
  await page.getByTestId('privacy-rule').first().waitFor();
  await page.getByRole('button', { name: '添加规则' }).click();
  await page.getByLabel('第 9 条规则匹配方式').selectOption('regex');
  await page.getByLabel('第 9 条规则内容').fill('(工资');
  await page.getByRole('button', { name: '保存规则' }).click();
  await page.getByTestId('privacy-errors').waitFor();
  assert.match(await page.getByTestId('privacy-errors').innerText(), /第 9 条规则：正则表达式无法编译/);
  await page.getByText('有未保存的修改').waitFor();
  await s.shot(page, 'privacy-bad-regex');

  await page.getByLabel('第 9 条规则内容').fill('^工资表.*\\.xlsx$');
  await page.getByRole('button', { name: '删除第 1 条规则' }).click();
  await page.getByRole('switch', { name: '启用第 1 条规则' }).click();
  await page.getByRole('button', { name: '保存规则' }).click();
  await page.getByText('隐私规则已保存，下次截图起生效').waitFor();
  assert.equal(await page.getByTestId('privacy-errors').count(), 0);

  const saves = (await mockCalls(page)).filter((c) => c.method === 'save_privacy_rules');
  assert.equal(saves.length, 2);
  const saved = saves[1].args[0].rules;
  assert.equal(saved.length, 8);
  assert.deepEqual(saved[0], { target: 'title', match: 'text', pattern: 'Private Browsing', enabled: false });
  assert.deepEqual(saved[7], { target: 'title', match: 'regex', pattern: '^工资表.*\\.xlsx$', enabled: true });

  await page.close();
});
