import type { UpdateInfo } from '../types';

/** Release notes of an update as a list of lines; the service may send text or a list. */
export function releaseNotes(info: UpdateInfo): string[] {
  for (const key of ['release_notes', 'changelog', 'notes', 'description']) {
    const v = info[key];
    if (Array.isArray(v)) return v.map((x) => String(x).trim()).filter(Boolean);
    if (typeof v === 'string' && v.trim()) {
      return v
        .split(/\r?\n/)
        .map((l) => l.replace(/^\s*(?:[-*•]|\d+[.)、])\s*/, '').trim())
        .filter(Boolean);
    }
  }
  return [];
}
