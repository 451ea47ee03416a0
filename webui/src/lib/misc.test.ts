import { describe, expect, it } from 'vitest';
import { extractOpenApiKey, splitStatusLine } from './dashboard';
import { releaseNotes } from './update';

describe('dashboard readers', () => {
  it('splits status lines into time and message', () => {
    expect(splitStatusLine('10:20:30 截图任务已提交')).toEqual({ time: '10:20:30', text: '截图任务已提交' });
    expect(splitStatusLine('没有时间的行')).toEqual({ time: '', text: '没有时间的行' });
  });

  it.each([
    [{ success: true, api_key: ' k1 ' }, 'k1'],
    [{ success: true, data: { key: 'k2' } }, 'k2'],
    [{ success: true, data: { api_key: '' } }, null],
    [null, null],
  ])('finds the open API key in %j', (reply, key) => expect(extractOpenApiKey(reply)).toBe(key));
});

describe('release notes', () => {
  it('reads text with bullets or a list', () => {
    expect(releaseNotes({ version: '1', release_notes: '- 修复 A\n2. 新增 B\n\n' })).toEqual(['修复 A', '新增 B']);
    expect(releaseNotes({ version: '1', changelog: ['x', ' '] })).toEqual(['x']);
    expect(releaseNotes({ version: '1' })).toEqual([]);
  });
});
