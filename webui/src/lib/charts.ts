// Readers for the cloud's idle-statistics and timeline replies, which reach the page unchanged.
// The service owns their exact shape, so these accept the common variants and never throw.

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function toInt(v: unknown): number {
  if (typeof v === 'number') return Number.isFinite(v) ? Math.trunc(v) : 0;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v.trim());
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  }
  if (typeof v === 'boolean') return v ? 1 : 0;
  return 0;
}

/** Hour of day 0..23 from 9, "9", "09", "09:00", or a full date-time text. */
export function hourOf(v: unknown): number | null {
  if (typeof v === 'number') return Number.isInteger(v) && v >= 0 && v < 24 ? v : null;
  if (typeof v !== 'string') return null;
  const t = v.trim();
  const dt = /^\d{4}-\d{2}-\d{2}[T ](\d{1,2})(?::|$)/.exec(t);
  const m = dt ?? /^(\d{1,2})(?::\d{2}(?::\d{2})?)?$/.exec(t);
  if (!m) return null;
  const h = Number(m[1]);
  return h >= 0 && h < 24 ? h : null;
}

function countOf(item: Obj): number {
  for (const key of ['count', 'records', 'record_count', 'logs_count', 'total', 'value']) {
    if (key in item) return toInt(item[key]);
  }
  return 0;
}

/** Records per hour of day (24 numbers) from a `get_timeline` reply. */
export function normalizeTimeline(reply: unknown): number[] {
  const hours = new Array<number>(24).fill(0);
  if (!isObj(reply)) return hours;
  let data: unknown = reply.data ?? reply.timeline ?? reply.hours;
  if (isObj(data)) data = data.hours ?? data.timeline ?? data.items ?? data.data ?? data;

  if (Array.isArray(data)) {
    if (data.length === 24 && data.every((v) => typeof v === 'number' || typeof v === 'string')) {
      return data.map((v) => Math.max(0, toInt(v)));
    }
    for (const item of data) {
      if (!isObj(item)) continue;
      if (Array.isArray(item.hours)) {
        // One entry per day with its own 24-hour list.
        item.hours.forEach((v, i) => {
          if (i < 24) hours[i] += Math.max(0, isObj(v) ? countOf(v) : toInt(v));
        });
        continue;
      }
      const h = hourOf(item.hour ?? item.time ?? item.slot ?? item.recorded_at);
      if (h !== null) hours[h] += Math.max(0, countOf(item));
    }
    return hours;
  }
  if (isObj(data)) {
    // {"9": 3, "10": 5} or {"09:00": 3}
    for (const [k, v] of Object.entries(data)) {
      const h = hourOf(k);
      if (h !== null) hours[h] += Math.max(0, isObj(v) ? countOf(v) : toInt(v));
    }
  }
  return hours;
}

export interface IdleSession {
  start: number;
  end: number;
  duration: number;
}

export interface IdleFigures {
  totalSeconds: number;
  sessionCount: number;
  sessions: IdleSession[];
}

function parseSessions(v: unknown): IdleSession[] {
  let list = v;
  if (typeof list === 'string') {
    try {
      list = JSON.parse(list);
    } catch {
      return [];
    }
  }
  if (!Array.isArray(list)) return [];
  const out: IdleSession[] = [];
  for (const s of list) {
    if (!isObj(s)) continue;
    const start = toInt(s.start);
    const end = toInt(s.end);
    const duration = 'duration' in s ? toInt(s.duration) : Math.max(0, end - start);
    if (start > 0 && end >= start) out.push({ start, end, duration });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** Idle totals (and sessions when the service lists them) from a `get_idle_stats` reply. */
export function normalizeIdle(reply: unknown): IdleFigures {
  const empty: IdleFigures = { totalSeconds: 0, sessionCount: 0, sessions: [] };
  if (!isObj(reply) || reply.success === false) return empty;
  const data = isObj(reply.data) ? reply.data : reply;
  let sessions = parseSessions(data.sessions ?? data.sessions_json);
  const days = data.days ?? data.items ?? data.records;
  if (sessions.length === 0 && Array.isArray(days)) {
    sessions = days.flatMap((d) => (isObj(d) ? parseSessions(d.sessions ?? d.sessions_json) : []));
  }
  return {
    totalSeconds: Math.max(0, toInt(data.total_idle_seconds)),
    sessionCount: Math.max(0, toInt(data.total_idle_sessions ?? data.idle_session_count)),
    sessions,
  };
}

/** A round upper bound for a chart axis, at least 1. */
export function niceMax(max: number): number {
  if (!Number.isFinite(max) || max <= 0) return 1;
  const exp = Math.pow(10, Math.floor(Math.log10(max)));
  for (const step of [1, 2, 2.5, 5, 10]) {
    if (step * exp >= max) return step * exp;
  }
  return 10 * exp;
}
