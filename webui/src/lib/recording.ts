// Reading the recording state for the header of every page.
import type { PrivacyState, RecordingState } from '../types';

/** The pause choices, in the order the tray menu offers them. */
export const PAUSE_CHOICES: { duration: string; label: string }[] = [
  { duration: '15m', label: '暂停 15 分钟' },
  { duration: '1h', label: '暂停 1 小时' },
  { duration: 'tomorrow', label: '暂停到明天' },
  { duration: 'until_resumed', label: '暂停直到手动恢复' },
];

export type RecordingTone = 'success' | 'warning' | 'danger' | 'neutral';

/** The badge colour of a state: green while recording, amber while paused, red for a problem. */
export function recordingTone(state: RecordingState | null | undefined): RecordingTone {
  switch (state?.state) {
    case 'recording':
      return 'success';
    case 'paused':
      return 'warning';
    case 'problem':
      return 'danger';
    default:
      return 'neutral';
  }
}

/** The badge text; the host's own words when it sent them. */
export function recordingText(state: RecordingState | null | undefined): string {
  if (!state) return '正在读取记录状态…';
  if (state.text) return state.text;
  if (state.state === 'recording') return '正在记录';
  if (state.state === 'paused') return '已暂停记录';
  return '未在记录';
}

/** A reply of get_privacy_state / set_pause that can be shown; null for anything else. */
export function readPrivacyState(reply: unknown): PrivacyState | null {
  if (!reply || typeof reply !== 'object') return null;
  const r = reply as Partial<PrivacyState>;
  if (r.ok === false) return null;
  const rec = r.recording;
  const pause = r.pause;
  if (!rec || typeof rec !== 'object' || !['recording', 'paused', 'problem'].includes(rec.state as string)) return null;
  if (!pause || typeof pause !== 'object' || typeof pause.paused !== 'boolean') return null;
  return r as PrivacyState;
}
