import { describe, expect, it } from 'vitest';
import { formatDate, lastDays, parseDate, reportPresets, shiftDate, startOfWeek, weekdayName } from './dates';

describe('calendar dates', () => {
  it.each([
    ['2026-12-15', '2026-12-15'],
    ['2026-2-3', '2026-02-03'],
    [' 2024-02-29 ', '2024-02-29'],
  ])('reads %s as a local date', (text, expected) => {
    expect(formatDate(parseDate(text)!)).toBe(expected);
  });

  it.each(['2026-02-30', '2025-02-29', '2026-13-01', '2026-12', '2026/12/15', ''])('refuses %j', (text) => {
    expect(parseDate(text)).toBeNull();
  });

  it('steps across month and year ends and leaves unreadable text alone', () => {
    expect(shiftDate('2026-12-31', 1)).toBe('2027-01-01');
    expect(shiftDate('2026-03-01', -1)).toBe('2026-02-28');
    expect(shiftDate('不是日期', 1)).toBe('不是日期');
    expect(lastDays('2026-03-02', 3)).toEqual(['2026-02-28', '2026-03-01', '2026-03-02']);
  });

  it('weeks start on Monday, also for a Sunday', () => {
    expect(formatDate(startOfWeek(new Date(2026, 11, 20)))).toBe('2026-12-14'); // Sunday
    expect(formatDate(startOfWeek(new Date(2026, 11, 14)))).toBe('2026-12-14'); // Monday
    expect(weekdayName('2026-12-20')).toBe('星期日');
  });
});

describe('report date presets', () => {
  const range = (type: string, now: Date) => Object.fromEntries(reportPresets(type, now).map((p) => [p.key, [p.start, p.end]]));

  it('daily: today and yesterday, across a year end', () => {
    expect(range('daily', new Date(2027, 0, 1, 9, 30))).toEqual({
      today: ['2027-01-01', '2027-01-01'],
      yesterday: ['2026-12-31', '2026-12-31'],
    });
  });

  it('weekly on a Sunday: this week is Monday to today, last week a full Monday-to-Sunday', () => {
    expect(range('weekly', new Date(2026, 11, 20, 23, 59))).toEqual({
      'this-week': ['2026-12-14', '2026-12-20'],
      'last-week': ['2026-12-07', '2026-12-13'],
      'last-7': ['2026-12-14', '2026-12-20'],
    });
  });

  it('monthly in March: last month is the whole of February', () => {
    expect(range('monthly', new Date(2028, 2, 10))).toEqual({
      'this-month': ['2028-03-01', '2028-03-10'],
      'last-month': ['2028-02-01', '2028-02-29'],
      'last-30': ['2028-02-10', '2028-03-10'],
    });
  });

  it('monthly in January reaches back into December', () => {
    expect(range('monthly', new Date(2027, 0, 5))['last-month']).toEqual(['2026-12-01', '2026-12-31']);
  });
});
