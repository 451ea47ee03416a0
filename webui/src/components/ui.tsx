import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import type { Tone } from '../lib/format';
import { Icon } from './Icon';

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'icon' | 'size' | 'type'> & {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger' | 'danger-solid';
  size?: 'sm' | 'md' | 'lg';
  icon?: string;
  loading?: boolean;
  block?: boolean;
  disabled?: boolean;
  type?: 'button' | 'submit';
};

export function Button({ variant = 'secondary', size = 'md', icon, loading, block, children, disabled, type = 'button', class: cls, ...rest }: ButtonProps) {
  const classes = ['btn', variant !== 'secondary' && `btn-${variant}`, size !== 'md' && `btn-${size}`, block && 'btn-block', cls]
    .filter(Boolean)
    .join(' ');
  return (
    <button {...rest} type={type} class={classes} disabled={disabled || loading}>
      {loading ? <span class="spinner" /> : icon ? <Icon name={icon} size={size === 'sm' ? 15 : 17} /> : null}
      {children}
    </button>
  );
}

export function Card({ title, icon, extra, children, class: cls, bodyClass, id }: {
  title?: ComponentChildren;
  icon?: string;
  extra?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  bodyClass?: string;
  id?: string;
}) {
  return (
    <section class={`card ${cls ?? ''}`} id={id}>
      {(title || extra) && (
        <div class="card-head">
          <div class="card-title">
            {icon && <Icon name={icon} size={17} />}
            {title}
          </div>
          {extra && <div class="row">{extra}</div>}
        </div>
      )}
      <div class={bodyClass ?? 'card-body'}>{children}</div>
    </section>
  );
}

export function Badge({ tone = 'neutral', pulse, children }: { tone?: Tone; pulse?: boolean; children: ComponentChildren }) {
  return (
    <span class={`badge ${tone !== 'neutral' ? `badge-${tone}` : ''}`}>
      {pulse && <span class="pulse" />}
      {children}
    </span>
  );
}

export function Loading({ text = '正在加载…' }: { text?: string }) {
  return (
    <div class="loading">
      <span class="spinner" />
      {text}
    </div>
  );
}

export function EmptyState({ icon = 'inbox', title, hint, children }: {
  icon?: string;
  title: string;
  hint?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <div class="state">
      <div class="state-icon">
        <Icon name={icon} size={24} />
      </div>
      <div class="state-title">{title}</div>
      {hint && <div class="state-hint small">{hint}</div>}
      {children && <div style={{ marginTop: '10px' }}>{children}</div>}
    </div>
  );
}

export function ErrorState({ title = '加载失败', message, onRetry }: { title?: string; message: string; onRetry?: () => void }) {
  return (
    <div class="state error" role="alert">
      <div class="state-icon">
        <Icon name="alert" size={24} />
      </div>
      <div class="state-title">{title}</div>
      <div class="state-hint small">{message}</div>
      {onRetry && (
        <div style={{ marginTop: '10px' }}>
          <Button size="sm" icon="refresh" onClick={onRetry}>
            重试
          </Button>
        </div>
      )}
    </div>
  );
}

export function Toggle({ checked, disabled, onChange, label }: {
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      class={`toggle ${checked ? 'on' : ''}`}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

export function ProgressBar({ value, failed }: { value: number; failed?: boolean }) {
  const v = Math.max(0, Math.min(100, value));
  return (
    <div class={`progress ${failed ? 'failed' : ''}`} role="progressbar" aria-valuenow={v} aria-valuemin={0} aria-valuemax={100}>
      <div style={{ width: `${failed ? 100 : v}%` }} />
    </div>
  );
}

export function Modal({ title, icon, children, actions, onClose }: {
  title: string;
  icon?: ComponentChildren;
  children: ComponentChildren;
  actions: ComponentChildren;
  onClose: () => void;
}) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div class="overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="modal" role="dialog" aria-modal="true" aria-label={title}>
        <div class="modal-head">
          {icon}
          {title}
        </div>
        <div class="modal-body">{children}</div>
        <div class="modal-foot">{actions}</div>
      </div>
    </div>
  );
}
