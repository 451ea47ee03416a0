import { describe, expect, it } from 'vitest';
import { hourOf, niceMax, normalizeIdle, normalizeTimeline } from './charts';

function hours(entries: Record<number, number>): number[] {
  const h = new Array(24).fill(0);
  for (const [k, v] of Object.entries(entries)) h[Number(k)] = v;
  return h;
}

describe('timeline replies', () => {
  it.each([
    ['rows with date, hour and count (summed over days)', { success: true, data: [{ date: 'a', hour: 9, count: 3 }, { date: 'b', hour: 9, count: 2 }, { hour: '14', count: '5' }] }, { 9: 5, 14: 5 }],
    ['a plain list of 24 numbers', { success: true, data: hours({ 10: 7 }) }, { 10: 7 }],
    ['hour texts with minutes', { success: true, data: [{ hour: '08:00', records: 4 }] }, { 8: 4 }],
    ['an object keyed by hour', { success: true, data: { '9': 1, '23': 2 } }, { 9: 1, 23: 2 }],
    ['nested hours of each day', { success: true, data: { timeline: [{ date: 'x', hours: hours({ 1: 1 }) }, { date: 'y', hours: hours({ 1: 2 }) }] } }, { 1: 3 }],
    ['time stamps', { success: true, data: [{ time: '2026-12-15T16:05:00+08:00', count: 1 }] }, { 16: 1 }],
  ])('%s', (_, reply, expected) => {
    expect(normalizeTimeline(reply)).toEqual(hours(expected));
  });

  it.each([null, 'x', { success: false, message: '未登录' }, { data: [{ hour: 24, count: 3 }, { hour: -1, count: 1 }, 'junk'] }])(
    'gives 24 zeros for %j',
    (reply) => {
      expect(normalizeTimeline(reply)).toEqual(hours({}));
    },
  );

  it('reads hours only from sensible texts', () => {
    expect([hourOf(0), hourOf('7'), hourOf('23:59'), hourOf('24'), hourOf(3.5), hourOf('abc')]).toEqual([0, 7, 23, null, null, null]);
  });
});

describe('idle statistics replies', () => {
  it('reads totals and sessions, with sessions as a list or as JSON text', () => {
    const sessions = [{ start: 200, end: 260, duration: 60 }, { start: 100, end: 130, duration: 30 }];
    expect(normalizeIdle({ success: true, data: { total_idle_seconds: '90', total_idle_sessions: 2, sessions } })).toEqual({
      totalSeconds: 90,
      sessionCount: 2,
      sessions: [sessions[1], sessions[0]],
    });
    expect(normalizeIdle({ success: true, data: { total_idle_seconds: 30, idle_session_count: 1, sessions_json: JSON.stringify([sessions[1]]) } }).sessions).toEqual([sessions[1]]);
  });

  it('collects sessions listed per day', () => {
    const r = normalizeIdle({ success: true, data: { total_idle_seconds: 10, days: [{ sessions: [{ start: 5, end: 15 }] }] } });
    expect(r.sessions).toEqual([{ start: 5, end: 15, duration: 10 }]);
  });

  it.each([{ success: false, message: '未登录' }, null, { success: true, data: { sessions: 'not json', total_idle_seconds: -5 } }])('is empty for %j', (reply) => {
    expect(normalizeIdle(reply)).toEqual({ totalSeconds: 0, sessionCount: 0, sessions: [] });
  });
});

describe('chart axis', () => {
  it.each([
    [0, 1],
    [0.4, 0.5],
    [7, 10],
    [19, 20],
    [155, 200],
    [240, 250],
  ])('niceMax(%d) = %d', (max, expected) => expect(niceMax(max)).toBe(expected));
});
