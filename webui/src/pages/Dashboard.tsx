import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { Icon } from '../components/Icon';
import { confirmDialog, toast } from '../components/feedback';
import { Badge, Button, Card, EmptyState, ErrorState, Loading, Toggle } from '../components/ui';
import { useApp } from '../context';
import { compactNumber, errorText, formatInterval, thousands } from '../lib/format';
import { useAction, useAsync, useInterval } from '../lib/hooks';
import { extractOpenApiKey, pendingUploadsNotice, splitStatusLine } from '../lib/dashboard';
import type { Dashboard, MonitorItem, RuntimeState, ScreenRecordingState, SettingsPayload } from '../types';

const POLL_MS = 2000;
const TOKEN_REFRESH_EVERY = 15; // polls, so token figures are refreshed about every 30 s

function StatCard({ icon, tone, label, value, foot, testId }: {
  icon: string;
  tone: string;
  label: string;
  value: string;
  foot?: string;
  testId: string;
}) {
  return (
    <div class="card stat" data-testid={testId}>
      <div class={`stat-icon tone-${tone}`}>
        <Icon name={icon} size={20} />
      </div>
      <div style={{ minWidth: 0 }}>
        <div class="stat-label">{label}</div>
        <div class="stat-value">{value}</div>
        {foot && <div class="stat-foot">{foot}</div>}
      </div>
    </div>
  );
}

function StatusLines({ lines }: { lines: string[] }) {
  if (!lines.length) return <EmptyState icon="clock" title="暂无运行状态" hint="程序开始记录后，状态会实时显示在这里" />;
  const newestFirst = [...lines].reverse();
  return (
    <ul class="status-list" data-testid="status-lines">
      {newestFirst.map((line, i) => {
        const { time, text } = splitStatusLine(line);
        return (
          <li key={`${lines.length - i}-${line}`} class={i === 0 ? 'latest' : ''}>
            <span class="status-time">{time || '--:--:--'}</span>
            <span>{text}</span>
          </li>
        );
      })}
    </ul>
  );
}

function Monitors({ monitors, error }: { monitors: MonitorItem[]; error?: string | null }) {
  if (!monitors.length) return <EmptyState icon="monitor" title="未检测到显示器" hint={error || undefined} />;
  return (
    <div class="monitors">
      {monitors.map((m) => {
        const ratio = m.width > 0 && m.height > 0 ? m.height / m.width : 9 / 16;
        return (
          <div key={m.index} class={`monitor ${m.selected ? 'selected' : ''}`} data-testid="monitor">
            <div class="screen" style={{ height: `${Math.round(64 * Math.min(1, Math.max(0.4, ratio)))}px` }} />
            <div style={{ fontWeight: 600 }}>{m.name}</div>
            <div class="small muted">
              {m.width} × {m.height}
            </div>
            <div class="row" style={{ gap: '4px', flexWrap: 'wrap', justifyContent: 'center' }}>
              {m.is_primary && <Badge tone="info">主显示器</Badge>}
              {m.selected ? <Badge tone="success">记录中</Badge> : <Badge>未选择</Badge>}
            </div>
          </div>
        );
      })}
    </div>
  );
}

function SettingsCard({ s }: { s: SettingsPayload }) {
  return (
    <Card
      title="采集设置"
      icon="settings"
      extra={<Badge tone="info">{s.readonly ? '云端统一配置 · 只读' : '云端统一配置'}</Badge>}
    >
      <dl class="kv" data-testid="settings">
        <dt>分析模型</dt>
        <dd class="mono">{s.ark_model || '未配置'}</dd>
        <dt>模型密钥</dt>
        <dd>
          <div class="key-box">
            <Icon name="key" size={15} />
            <span data-testid="masked-key">{s.ark_api_key ? s.ark_api_key.replace(/([*•])\1{6,}/g, '$1$1$1$1$1$1') : '未配置'}</span>
          </div>
        </dd>
        <dt>截图间隔</dt>
        <dd>
          {formatInterval(s.interval_sec)}
          <span class="muted small">
            （允许 {s.interval_min_sec}–{thousands(s.interval_max_sec)} 秒）
          </span>
        </dd>
        <dt>闲置判定</dt>
        <dd>
          连续 {s.mouse_idle_cycles} 个周期鼠标未移动
          <span class="muted small">
            （允许 {s.mouse_idle_min}–{s.mouse_idle_max}）
          </span>
        </dd>
        <dt>截图范围</dt>
        <dd>
          {s.all_monitors_selected
            ? '全部显示器'
            : s.selected_monitor_indices.map((i) => `显示器 ${i + 1}`).join('、') || '未选择'}
        </dd>
        <dt>分析提示词</dt>
        <dd>
          <div class="prompt-box">{s.analysis_prompt || '（使用默认提示词）'}</div>
        </dd>
      </dl>
      <p class="small muted" style={{ margin: '12px 0 0' }}>
        以上配置由管理后台统一下发，客户端无法修改。
      </p>
    </Card>
  );
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // The desktop window may not grant the asynchronous clipboard; the selection copy still works.
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  }
}

function OpenApiKey() {
  const [key, setKey] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [busy, run] = useAction();
  const fetchKey = (regenerate: boolean) =>
    run(async () => {
      if (regenerate) {
        const ok = await confirmDialog({
          title: '重新生成开放接口密钥',
          message: '重新生成后，旧密钥将立即失效，使用旧密钥的集成需要更新。确定继续？',
          confirmText: '重新生成',
          danger: true,
        });
        if (!ok) return;
      }
      try {
        const r = ensureOk(await api.getOpenApiKey(regenerate), '获取密钥失败');
        const k = extractOpenApiKey(r);
        if (!k) throw new Error(r.message || '云端未返回密钥');
        setKey(k);
        setShown(false);
        if (regenerate) toast.success('已生成新的开放接口密钥');
      } catch (e) {
        toast.error(errorText(e));
      }
    });
  const copy = async () => {
    if (!key) return;
    if (await copyText(key)) toast.success('已复制到剪贴板');
    else toast.error('无法访问剪贴板，请手动复制');
  };
  const masked = key ? `${key.slice(0, 6)}${'•'.repeat(Math.max(4, key.length - 10))}${key.slice(-4)}` : '';
  return (
    <div class="setting-row">
      <div class="grow">
        <div class="setting-title">开放接口密钥</div>
        {key ? (
          <div class="key-box" style={{ marginTop: '6px' }}>
            <span data-testid="open-api-key">{shown ? key : masked}</span>
            <Button size="sm" variant="ghost" class="icon-btn" icon="eye" title={shown ? '隐藏' : '显示'} onClick={() => setShown(!shown)} />
            <Button size="sm" variant="ghost" class="icon-btn" icon="copy" title="复制" onClick={copy} />
          </div>
        ) : (
          <div class="small muted">供第三方系统读取你的工作记录</div>
        )}
      </div>
      {key ? (
        <Button size="sm" loading={busy} onClick={() => void fetchKey(true)}>
          重新生成
        </Button>
      ) : (
        <Button size="sm" loading={busy} icon="key" onClick={() => void fetchKey(false)}>
          查看密钥
        </Button>
      )}
    </div>
  );
}

function SystemCard({ logDir, trayAvailable }: { logDir: string; trayAvailable: boolean }) {
  const { boot, quit } = useApp();
  const [autostart, setAutostart] = useState(boot.autostart ?? { supported: false, enabled: false });
  const [toggling, runToggle] = useAction();
  const [opening, runOpen] = useAction();

  // The start-up data may be older than a change made outside the window.
  useEffect(() => {
    api
      .getAutostartStatus()
      .then((st) => setAutostart({ supported: !!st.supported, enabled: !!st.enabled }))
      .catch(() => undefined);
  }, []);

  const toggle = (enabled: boolean) =>
    runToggle(async () => {
      try {
        const r = ensureOk(await api.toggleAutostart(enabled), '设置失败');
        const now = typeof r.enabled === 'boolean' ? r.enabled : enabled;
        setAutostart({ ...autostart, enabled: now });
        toast.success(now ? '已开启开机自启' : '已关闭开机自启');
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const openDir = () =>
    runOpen(async () => {
      try {
        const r = ensureOk(await api.openLogDir(), '打开日志目录失败');
        toast.success(r.message || '已请求打开日志目录');
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const askQuit = async () => {
    const ok = await confirmDialog({
      title: '退出 NorvaneAI日报助手',
      message: '退出后将停止截图记录和工作概览更新，确定要退出吗？',
      confirmText: '退出程序',
      danger: true,
    });
    if (ok) await quit();
  };

  return (
    <Card title="系统" icon="cpu">
      <div class="setting-row">
        <div class="grow">
          <div class="setting-title">开机自启</div>
          <div class="small muted">
            {autostart.supported ? '登录系统后自动在后台开始记录' : '当前平台不支持开机自启'}
          </div>
        </div>
        <Toggle label="开机自启" checked={!!autostart.enabled} disabled={!autostart.supported || toggling} onChange={(v) => void toggle(v)} />
      </div>
      <div class="setting-row">
        <div class="grow">
          <div class="setting-title">日志目录</div>
          <div class="small muted mono" style={{ wordBreak: 'break-all' }} data-testid="log-dir">
            {logDir || '—'}
          </div>
        </div>
        <Button size="sm" icon="folder" loading={opening} onClick={() => void openDir()}>
          打开
        </Button>
      </div>
      <OpenApiKey />
      <div class="setting-row">
        <div class="grow">
          <div class="setting-title">退出程序</div>
          <div class="small muted" data-testid="close-hint">
            {trayAvailable
              ? '关闭窗口只会隐藏到托盘，退出才会停止记录'
              : '未检测到系统托盘：关闭窗口会将其最小化，退出才会停止记录'}
          </div>
        </div>
        <Button size="sm" variant="danger" icon="power" onClick={() => void askQuit()}>
          退出
        </Button>
      </div>
    </Card>
  );
}

/** The grant step of desktops that hand out the screens only with the user's consent
 * (Wayland): until it is granted no screenshot is taken. The desktop's dialog needs this
 * window in front, so the user starts it here. Hidden where no consent is needed. */
function ScreenRecordingStep() {
  const [state, setState] = useState<ScreenRecordingState | null>(null);
  const [asking, runAsk] = useAction();
  const refresh = async () => {
    try {
      setState(await api.getScreenRecordingState());
    } catch {
      setState(null); // a host without the operation needs no grant
    }
  };
  useEffect(() => void refresh(), []);
  useInterval(refresh, POLL_MS, true);
  if (!state?.needed) return null;
  const requesting = state.state === 'requesting';
  const ask = () =>
    runAsk(async () => {
      try {
        const r = ensureOk(await api.requestScreenRecording(), '请求屏幕录制权限失败');
        toast.success(r.message || '已请求屏幕录制权限');
        await refresh();
      } catch (e) {
        toast.error(errorText(e));
      }
    });
  return (
    <div class="notice" role="alert" data-testid="screen-recording-step">
      <Icon name="monitor" size={17} />
      <div class="grow" style={{ flex: 1 }}>
        <div style={{ fontWeight: 600 }}>授予屏幕录制权限</div>
        <div class="small">
          {requesting
            ? '正在等待系统的屏幕录制授权…'
            : '当前桌面需要你在系统对话框中允许共享屏幕，授权前不会截图（等待屏幕录制授权）。'}
          {state.detail ? `（${state.detail}）` : ''}
        </div>
      </div>
      <Button size="sm" variant="primary" icon="monitor" loading={asking || requesting} onClick={() => void ask()} data-testid="grant-screen-recording">
        授予屏幕录制权限
      </Button>
    </div>
  );
}

export function DashboardPage() {
  const { boot } = useApp();
  const dash = useAsync<Dashboard>(() => api.getDashboard(), []);
  const [runtime, setRuntime] = useState<RuntimeState | null>(null);
  const [pollError, setPollError] = useState<string | null>(null);
  const [polls, setPolls] = useState(0);
  const [capturing, runCapture] = useAction();

  useInterval(
    async () => {
      const withTokens = (polls + 1) % TOKEN_REFRESH_EVERY === 0;
      setPolls(polls + 1);
      try {
        setRuntime(await api.getRuntimeState(withTokens));
        setPollError(null);
      } catch (e) {
        setPollError(errorText(e));
      }
    },
    POLL_MS,
    !!dash.data || !!boot.dashboard,
  );

  const capture = () =>
    runCapture(async () => {
      try {
        const r = ensureOk(await api.captureNow(), '截图任务提交失败');
        toast.success(r.message || '截图任务已提交');
        setRuntime(await api.getRuntimeState(false));
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  // The start-up data already holds a dashboard; show it while the fresh one loads.
  const d = dash.data ?? (dash.error ? null : boot.dashboard);
  if (!d) {
    return (
      <div class="page">
        <div class="page-head">
          <div>
            <div class="page-title">控制台</div>
          </div>
        </div>
        <div class="card">
          {dash.error ? <ErrorState message={dash.error} onRetry={dash.reload} /> : <Loading text="正在读取控制台数据…" />}
        </div>
      </div>
    );
  }

  const rt = runtime ?? d.runtime;
  const user = d.user ?? boot.user;
  const greeting = (() => {
    const h = new Date().getHours();
    return h < 6 ? '夜深了' : h < 11 ? '早上好' : h < 13 ? '中午好' : h < 18 ? '下午好' : '晚上好';
  })();

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">{d.title || 'NorvaneAI日报助手 控制台'}</div>
          <div class="page-sub">
            {greeting}
            {user?.name ? `，${user.name}` : ''}
            {user?.department || user?.position ? ` · ${[user?.department, user?.position].filter(Boolean).join(' / ')}` : ''}
          </div>
        </div>
        <div class="row">
          <Button variant="primary" icon="camera" loading={capturing} onClick={() => void capture()}>
            立即截图
          </Button>
        </div>
      </div>

      <ScreenRecordingStep />

      {(() => {
        const notice = pendingUploadsNotice(rt.pending_upload_count);
        return notice ? (
          <div class="notice" role="status" data-testid="pending-uploads">
            <Icon name="clock" size={17} />
            {notice}
          </div>
        ) : null;
      })()}

      <div class="grid stats" style={{ marginBottom: '16px' }}>
        <StatCard testId="stat-success" icon="checkCircle" tone="green" label="成功分析" value={thousands(rt.success_count)} foot="本次运行累计" />
        <StatCard testId="stat-pending" icon="hourglass" tone="amber" label="待分析" value={thousands(rt.pending_llm_count)} foot="排队或分析中的截图" />
        <StatCard
          testId="stat-tokens"
          icon="sparkles"
          tone="indigo"
          label="Token 用量"
          value={rt.total_tokens > 0 ? compactNumber(rt.total_tokens) : rt.total_tokens_text || '0'}
          foot={`输入 ${compactNumber(rt.input_tokens)} · 输出 ${compactNumber(rt.output_tokens)}`}
        />
        <StatCard testId="stat-files" icon="file" tone="pink" label="计量记录" value={thousands(rt.token_file_count)} foot={`累计 ${rt.total_tokens_text || '0'} tokens`} />
      </div>

      <div class="grid two-col" style={{ marginBottom: '16px' }}>
        <Card
          title={
            <>
              运行状态
              <span class={`live-dot${polls % 2 === 1 ? ' dim' : ''}`} data-testid="live-dot" title="实时刷新" />
            </>
          }
          icon="clock"
          bodyClass=""
          extra={pollError ? <Badge tone="danger">刷新失败：{pollError}</Badge> : <span class="small muted">每 2 秒自动刷新</span>}
        >
          <StatusLines lines={rt.status_messages ?? []} />
        </Card>
        <SettingsCard s={d.settings} />
      </div>

      <div class="grid two-col">
        <Card title="显示器" icon="monitor" extra={<span class="small muted">共 {d.settings.monitors.length} 台</span>}>
          <Monitors monitors={d.settings.monitors} error={d.settings.monitors_error} />
        </Card>
        <SystemCard logDir={d.log_dir || boot.log_dir} trayAvailable={rt.tray_available !== false} />
      </div>
    </div>
  );
}
