import { describe, expect, it } from 'vitest';
import {
  compactNumber,
  errorText,
  formatBytes,
  formatDuration,
  formatInterval,
  heatLevel,
  isReportActive,
  pdfFileName,
  reportStatusInfo,
  shortDateTime,
  thousands,
  triggerLabel,
} from './format';

describe('numbers and durations', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234567, '1,234,567'],
    [-12345, '-12,345'],
    [12.9, '12'],
  ])('thousands(%d) = %s', (n, text) => expect(thousands(n)).toBe(text));

  it.each([
    [9999, '9,999'],
    [10000, '1万'],
    [3845216, '384.5万'],
    [250000000, '2.5亿'],
  ])('compactNumber(%d) = %s', (n, text) => expect(compactNumber(n)).toBe(text));

  it.each([
    [0, '0分钟'],
    [45, '45秒'],
    [330, '5分30秒'],
    [900, '15分钟'],
    [3600, '1小时'],
    [6000, '1小时40分'],
  ])('formatDuration(%d) = %s', (n, text) => expect(formatDuration(n)).toBe(text));

  it('sizes and intervals', () => {
    expect(formatBytes(0)).toBe('0 B');
    expect(formatBytes(86512640)).toBe('82.5 MB');
    expect(formatInterval(120)).toBe('2 分钟');
    expect(formatInterval(90)).toBe('90 秒');
  });
});

describe('labels', () => {
  it('names triggers and report states, passing unknown values through', () => {
    expect(triggerLabel('enter_key')).toBe('回车触发');
    expect(triggerLabel('未知')).toBe('未知');
    expect(triggerLabel('')).toBe('未知');
    expect(reportStatusInfo('running')).toEqual({ label: '生成中', tone: 'info' });
    expect(reportStatusInfo('archived')).toEqual({ label: 'archived', tone: 'neutral' });
    expect(['pending', 'running', 'completed', 'failed'].map(isReportActive)).toEqual([true, true, false, false]);
  });

  it('shortens ISO times and keeps other text', () => {
    expect(shortDateTime('2026-12-15T10:20:30.123+08:00')).toBe('2026-12-15 10:20');
    expect(shortDateTime('2026-12-15 10:20:30')).toBe('2026-12-15 10:20');
    expect(shortDateTime('昨天')).toBe('昨天');
    expect(shortDateTime(null)).toBe('');
  });

  it('heat levels are relative to the busiest day', () => {
    expect([0, 1, 30, 60, 80, 100].map((c) => heatLevel(c, 100))).toEqual([0, 1, 2, 3, 4, 4]);
    expect(heatLevel(5, 0)).toBe(0);
  });

  it('PDF file names drop characters file systems refuse', () => {
    expect(pdfFileName('日报 2026-12-15 ~ 2026-12-15')).toBe('日报_2026-12-15_2026-12-15.pdf');
    expect(pdfFileName('a/b:c*?"<>|')).toBe('a_b_c.pdf');
    expect(pdfFileName('')).toBe('report.pdf');
  });

  it('error texts of any thrown value', () => {
    expect(errorText(new Error('超时'))).toBe('超时');
    expect(errorText('断开')).toBe('断开');
    expect(errorText({ message: 'x' })).toBe('x');
    expect(errorText(undefined)).toBe('未知错误');
  });
});
