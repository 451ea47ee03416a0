// Calendar dates are local YYYY-MM-DD texts everywhere the host expects a date; never go through UTC.

export function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

export function formatDate(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function formatMonth(d: Date): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}`;
}

/** Local midnight of a YYYY-MM-DD text, or null when the text is not a real date. */
export function parseDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text.trim());
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]);
  const d = Number(m[3]);
  const date = new Date(y, mo - 1, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date;
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

export function shiftDate(text: string, n: number): string {
  const d = parseDate(text);
  return d ? formatDate(addDays(d, n)) : text;
}

/** Monday of the week that holds `d` (weeks run Monday to Sunday). */
export function startOfWeek(d: Date): Date {
  const offset = (d.getDay() + 6) % 7;
  return addDays(d, -offset);
}

export function isToday(text: string, now: Date = new Date()): boolean {
  return text === formatDate(now);
}

export const WEEKDAY_LABELS = ['一', '二', '三', '四', '五', '六', '日'];

export function weekdayName(text: string): string {
  const d = parseDate(text);
  if (!d) return '';
  return `星期${WEEKDAY_LABELS[(d.getDay() + 6) % 7]}`;
}

export interface DatePreset {
  key: string;
  label: string;
  start: string;
  end: string;
}

/** Date ranges offered for each report type, relative to `now`. */
export function reportPresets(type: string, now: Date = new Date()): DatePreset[] {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const f = formatDate;
  if (type === 'weekly') {
    const monday = startOfWeek(today);
    const lastMonday = addDays(monday, -7);
    return [
      { key: 'this-week', label: '本周', start: f(monday), end: f(today) },
      { key: 'last-week', label: '上周', start: f(lastMonday), end: f(addDays(lastMonday, 6)) },
      { key: 'last-7', label: '最近 7 天', start: f(addDays(today, -6)), end: f(today) },
    ];
  }
  if (type === 'monthly') {
    const first = new Date(today.getFullYear(), today.getMonth(), 1);
    const prevFirst = new Date(today.getFullYear(), today.getMonth() - 1, 1);
    const prevLast = addDays(first, -1);
    return [
      { key: 'this-month', label: '本月', start: f(first), end: f(today) },
      { key: 'last-month', label: '上月', start: f(prevFirst), end: f(prevLast) },
      { key: 'last-30', label: '最近 30 天', start: f(addDays(today, -29)), end: f(today) },
    ];
  }
  const yesterday = addDays(today, -1);
  return [
    { key: 'today', label: '今天', start: f(today), end: f(today) },
    { key: 'yesterday', label: '昨天', start: f(yesterday), end: f(yesterday) },
  ];
}

/** The last `n` dates ending with `end`, oldest first. */
export function lastDays(end: string, n: number): string[] {
  const d = parseDate(end);
  if (!d) return [];
  const out: string[] = [];
  for (let i = n - 1; i >= 0; i--) out.push(formatDate(addDays(d, -i)));
  return out;
}
