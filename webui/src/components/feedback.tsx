// Toast messages and confirmation dialogs, callable from anywhere in the page.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Icon } from './Icon';
import { Button, Modal } from './ui';

type ToastKind = 'success' | 'error' | 'info';
interface ToastItem {
  id: number;
  kind: ToastKind;
  text: string;
}

let toasts: ToastItem[] = [];
let nextId = 1;
const toastListeners = new Set<(t: ToastItem[]) => void>();

function emitToasts() {
  toastListeners.forEach((l) => l(toasts));
}

function show(kind: ToastKind, text: string) {
  const item = { id: nextId++, kind, text };
  toasts = [...toasts.slice(-3), item];
  emitToasts();
  setTimeout(
    () => {
      toasts = toasts.filter((t) => t.id !== item.id);
      emitToasts();
    },
    kind === 'error' ? 6000 : 3200,
  );
}

export const toast = {
  success: (text: string) => show('success', text),
  error: (text: string) => show('error', text),
  info: (text: string) => show('info', text),
};

export function ToastHost() {
  const [items, setItems] = useState<ToastItem[]>(toasts);
  useEffect(() => {
    toastListeners.add(setItems);
    return () => {
      toastListeners.delete(setItems);
    };
  }, []);
  return (
    <div class="toasts" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} class={`toast ${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'}>
          <Icon class="ti" name={t.kind === 'success' ? 'checkCircle' : t.kind === 'error' ? 'xCircle' : 'info'} size={18} />
          <div>{t.text}</div>
        </div>
      ))}
    </div>
  );
}

export interface ConfirmOptions {
  title: string;
  message: ComponentChildren;
  confirmText?: string;
  cancelText?: string | null;
  danger?: boolean;
}

interface PendingDialog extends ConfirmOptions {
  resolve: (ok: boolean) => void;
}

let dialogListener: ((d: PendingDialog | null) => void) | null = null;

/** Asks the user; resolves true on confirm, false on cancel or Escape. */
export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    if (!dialogListener) {
      resolve(false);
      return;
    }
    dialogListener({ ...options, resolve });
  });
}

export function DialogHost() {
  const [dialog, setDialog] = useState<PendingDialog | null>(null);
  useEffect(() => {
    dialogListener = setDialog;
    return () => {
      dialogListener = null;
    };
  }, []);
  if (!dialog) return null;
  const close = (ok: boolean) => {
    setDialog(null);
    dialog.resolve(ok);
  };
  return (
    <Modal
      title={dialog.title}
      icon={
        <span style={{ color: dialog.danger ? 'var(--danger)' : 'var(--primary)', display: 'flex' }}>
          <Icon name={dialog.danger ? 'alert' : 'info'} size={20} />
        </span>
      }
      onClose={() => close(false)}
      actions={
        <>
          {dialog.cancelText !== null && <Button onClick={() => close(false)}>{dialog.cancelText ?? '取消'}</Button>}
          <Button variant={dialog.danger ? 'danger-solid' : 'primary'} onClick={() => close(true)}>
            {dialog.confirmText ?? '确定'}
          </Button>
        </>
      }
    >
      {dialog.message}
    </Modal>
  );
}
