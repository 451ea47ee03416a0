// The recording state at the head of every page, with the pause choices and the resume
// button: the same controls as the tray menu.
import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { errorText } from '../lib/format';
import { useAction, useInterval } from '../lib/hooks';
import { PAUSE_CHOICES, readPrivacyState, recordingText, recordingTone } from '../lib/recording';
import type { PrivacyState } from '../types';
import { toast } from './feedback';
import { Button } from './ui';

const POLL_MS = 5_000;

export function RecordingStatusBar() {
  const [state, setState] = useState<PrivacyState | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const [busy, run] = useAction();

  const load = useCallback(async () => {
    try {
      const s = readPrivacyState(await api.getPrivacyState());
      if (s) setState(s);
    } catch {
      // The badge keeps its last state; the next round asks again.
    }
  }, []);
  useEffect(() => void load(), [load]);
  useInterval(load, POLL_MS);

  const choose = (duration: string) =>
    run(async () => {
      setMenuOpen(false);
      try {
        const reply = ensureOk(await api.setPause(duration), '操作失败');
        const s = readPrivacyState(reply);
        if (s) setState(s);
        toast.success(reply.message || (duration === 'off' ? '已恢复记录' : '已暂停记录'));
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const rec = state?.recording;
  const tone = recordingTone(rec);
  return (
    <div class="recording-bar" data-testid="recording-state" data-state={rec?.state ?? ''}>
      <span class={`badge badge-${tone}`} role="status">
        {recordingText(rec)}
      </span>
      <div class="grow" />
      {rec?.state === 'paused' && (
        <Button size="sm" variant="primary" loading={busy} onClick={() => void choose('off')}>
          恢复记录
        </Button>
      )}
      <div class="pause-menu">
        <Button size="sm" disabled={busy || !state} aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
          暂停记录 ▾
        </Button>
        {menuOpen && (
          <div class="pause-menu-list" role="menu">
            {PAUSE_CHOICES.map((c) => (
              <button key={c.duration} type="button" role="menuitem" class="pause-menu-item" onClick={() => void choose(c.duration)}>
                {c.label}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
