/** A status line is "HH:MM:SS message"; anything else is shown whole without a time. */
export function splitStatusLine(line: string): { time: string; text: string } {
  const m = /^(\d{2}:\d{2}:\d{2}) (.*)$/s.exec(line);
  return m ? { time: m[1], text: m[2] } : { time: '', text: line };
}

/**
 * The notice for activity records that wait on this computer for the cloud; null when none
 * wait (or the host does not say).
 */
export function pendingUploadsNotice(count: unknown): string | null {
  const n = typeof count === 'number' && Number.isFinite(count) ? Math.floor(count) : 0;
  if (n <= 0) return null;
  return `${n.toLocaleString('en-US')} 条日志暂存在本机，云端可达后自动上传`;
}

/** The key in a `get_open_api_key` reply, which the cloud passes through as it likes. */
export function extractOpenApiKey(reply: unknown): string | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Record<string, unknown>;
  const data = r.data && typeof r.data === 'object' ? (r.data as Record<string, unknown>) : {};
  for (const v of [r.api_key, r.open_api_key, r.key, data.api_key, data.open_api_key, data.key]) {
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  return null;
}
