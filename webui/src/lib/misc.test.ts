import { describe, expect, it } from 'vitest';
import { extractOpenApiKey, pendingUploadsNotice, splitStatusLine } from './dashboard';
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

  it.each([
    [0, null],
    [undefined, null],
    [null, null],
    ['3', null],
    [-2, null],
    [1, '1 条日志暂存在本机，云端可达后自动上传'],
    [20000, '20,000 条日志暂存在本机，云端可达后自动上传'],
  ])('tells of %j records waiting for the cloud', (count, text) => expect(pendingUploadsNotice(count)).toBe(text));
});

describe('release notes', () => {
  it('reads text with bullets or a list', () => {
    expect(releaseNotes({ version: '1', release_notes: '- 修复 A\n2. 新增 B\n\n' })).toEqual(['修复 A', '新增 B']);
    expect(releaseNotes({ version: '1', changelog: ['x', ' '] })).toEqual(['x']);
    expect(releaseNotes({ version: '1' })).toEqual([]);
  });
});
