import type { ReportStatus } from '../types';

export function thousands(n: number): string {
  const v = Math.trunc(Number(n) || 0);
  const sign = v < 0 ? '-' : '';
  return sign + String(Math.abs(v)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

/** Compact token figure for a stat card: 1.2万, 3,456. */
export function compactNumber(n: number): string {
  const v = Math.trunc(Number(n) || 0);
  if (Math.abs(v) >= 100_000_000) return `${trimZero((v / 100_000_000).toFixed(2))}亿`;
  if (Math.abs(v) >= 10_000) return `${trimZero((v / 10_000).toFixed(1))}万`;
  return thousands(v);
}

function trimZero(s: string): string {
  return s.replace(/\.0+$/, '').replace(/(\.\d*?)0+$/, '$1');
}

export function formatBytes(n: number): string {
  const v = Number(n) || 0;
  if (v <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let i = 0;
  let x = v;
  while (x >= 1024 && i < units.length - 1) {
    x /= 1024;
    i++;
  }
  return i === 0 ? `${Math.round(x)} B` : `${x.toFixed(1)} ${units[i]}`;
}

/** Seconds as 1小时5分 / 12分30秒 / 45秒. */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.trunc(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (h > 0) return m > 0 ? `${h}小时${m}分` : `${h}小时`;
  if (m > 0) return sec > 0 && m < 10 ? `${m}分${sec}秒` : `${m}分钟`;
  return sec > 0 ? `${sec}秒` : '0分钟';
}

/** Capture intervals read better in minutes once they reach one. */
export function formatInterval(seconds: number): string {
  const s = Math.trunc(Number(seconds) || 0);
  if (s >= 60 && s % 60 === 0) return `${s / 60} 分钟`;
  return `${s} 秒`;
}

const TRIGGER_LABELS: Record<string, string> = {
  schedule: '定时截图',
  enter_key: '回车触发',
  web_button: '手动截图',
};

export function triggerLabel(trigger: string | undefined): string {
  if (!trigger) return '未知';
  return TRIGGER_LABELS[trigger] ?? trigger;
}

const REPORT_TYPE_LABELS: Record<string, string> = { daily: '日报', weekly: '周报', monthly: '月报' };

export function reportTypeLabel(type: string | undefined): string {
  return (type && REPORT_TYPE_LABELS[type]) || '报告';
}

export type Tone = 'neutral' | 'info' | 'success' | 'danger' | 'warning';

const REPORT_STATUS: Record<ReportStatus, { label: string; tone: Tone }> = {
  pending: { label: '排队中', tone: 'warning' },
  running: { label: '生成中', tone: 'info' },
  completed: { label: '已完成', tone: 'success' },
  failed: { label: '失败', tone: 'danger' },
};

export function reportStatusInfo(status: string | undefined): { label: string; tone: Tone } {
  return REPORT_STATUS[status as ReportStatus] ?? { label: status || '未知', tone: 'neutral' };
}

/** A report still being produced: the list and the detail keep refreshing while one is. */
export function isReportActive(status: string | undefined): boolean {
  return status === 'pending' || status === 'running';
}

/** ISO time texts as "YYYY-MM-DD HH:MM" for lists; anything unreadable is shown as given. */
export function shortDateTime(text: string | null | undefined): string {
  if (!text) return '';
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(text);
  return m ? `${m[1]} ${m[2]}` : text;
}

/** Heat level 0..4 of a calendar day, relative to the busiest day of the month. */
export function heatLevel(count: number, max: number): number {
  if (!count || count <= 0 || !max || max <= 0) return 0;
  const ratio = count / max;
  if (ratio > 0.75) return 4;
  if (ratio > 0.5) return 3;
  if (ratio > 0.25) return 2;
  return 1;
}

/** A file name for the saved PDF that every file system accepts. */
export function pdfFileName(title: string | undefined, fallback = 'report'): string {
  const base = (title || fallback)
    .replace(/\s*~\s*/g, '_')
    .replace(/[\\/:*?"<>|\s]+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^_|_$/g, '');
  return `${base || fallback}.pdf`;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message || e.name || '未知错误';
  if (typeof e === 'string') return e || '未知错误';
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return '未知错误';
}
