import { describe, expect, it } from 'vitest';
import { PAUSE_CHOICES, readPrivacyState, recordingText, recordingTone } from './recording';
import type { RecordingState } from '../types';

const rec = (state: RecordingState['state'], text = '', problem = ''): RecordingState => ({ state, problem, text, short_text: '' });

describe('recording state', () => {
  it.each([
    [rec('recording', '正在记录'), 'success', '正在记录'],
    [rec('paused', '已暂停记录，至 10:20 自动恢复'), 'warning', '已暂停记录，至 10:20 自动恢复'],
    [rec('paused'), 'warning', '已暂停记录'],
    [rec('problem', '未在记录：未登录', 'signed_out'), 'danger', '未在记录：未登录'],
    [rec('problem'), 'danger', '未在记录'],
    [null, 'neutral', '正在读取记录状态…'],
  ])('shows %j', (state, tone, text) => {
    expect(recordingTone(state)).toBe(tone);
    expect(recordingText(state)).toBe(text);
  });

  it('offers the four pause lengths the host knows', () => {
    expect(PAUSE_CHOICES.map((c) => c.duration)).toEqual(['15m', '1h', 'tomorrow', 'until_resumed']);
  });

  const pause = { paused: true, length: '1h', until: '2026-03-02T10:20:00.000+08:00', until_text: '10:20' };
  it.each([
    [{ ok: true, pause, recording: rec('paused') }, true],
    [{ pause, recording: rec('recording') }, true],
    [{ ok: false, message: '未知的暂停时长：2h' }, false],
    [{ ok: true, pause, recording: { ...rec('recording'), state: 'busy' } }, false],
    [{ ok: true, pause: { paused: 'yes' }, recording: rec('recording') }, false],
    [{ ok: true, recording: rec('recording') }, false],
    [null, false],
    ['text', false],
  ])('reads the reply %j', (reply, usable) => expect(readPrivacyState(reply) !== null).toBe(usable));
});
