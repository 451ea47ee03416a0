import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ensureOk } from '../bridge';
import { confirmDialog, toast } from '../components/feedback';
import { Badge, Button, Card, ProgressBar } from '../components/ui';
import { useApp } from '../context';
import { errorText, formatBytes } from '../lib/format';
import { useAction, useAsync, useInterval } from '../lib/hooks';
import { releaseNotes } from '../lib/update';
import type { UpdateInfo, UpdateProgress } from '../types';

const PROGRESS_MS = 500;

function UpdateCard() {
  const { update, setUpdate, quit } = useApp();
  const [checking, runCheck] = useAction();
  const [acting, runAct] = useAction();
  const [checked, setChecked] = useState(!!update);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [watching, setWatching] = useState(false);
  const [installMsg, setInstallMsg] = useState<string | null>(null);
  // Why the host refused to start the downloaded installer (a file that fails its check
  // can only be downloaded again).
  const [refused, setRefused] = useState<string | null>(null);
  const info: UpdateInfo | null = update?.has_update && update.update ? update.update : null;
  const force = info?.update_type === 'force';

  // A download may already run (started earlier in this session): pick its progress up.
  useEffect(() => {
    api
      .getUpdateProgress()
      .then((p) => {
        if (p.downloading || p.downloaded_file) {
          setProgress(p);
          setWatching(!!p.downloading);
        }
      })
      .catch(() => undefined);
  }, []);

  useInterval(
    async () => {
      try {
        const p = await api.getUpdateProgress();
        setProgress(p);
        if (!p.downloading) {
          setWatching(false);
          if (p.progress < 0) toast.error('下载失败，请检查网络后重试');
          else if (p.downloaded_file) toast.success('新版本已下载完成，可以安装');
        }
      } catch (e) {
        setWatching(false);
        toast.error(errorText(e));
      }
    },
    PROGRESS_MS,
    watching,
  );

  const check = () =>
    runCheck(async () => {
      try {
        const r = ensureOk(await api.checkUpdate(), '检查更新失败');
        setUpdate(r);
        setChecked(true);
        if (!r.has_update) toast.success('当前已是最新版本');
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const download = () =>
    runAct(async () => {
      try {
        ensureOk(await api.downloadUpdate(info), '下载失败');
        setRefused(null);
        setProgress({ downloading: true, progress: 0, downloaded_bytes: 0, total_bytes: info?.file_size ?? 0, downloaded_file: null });
        setWatching(true);
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const install = () =>
    runAct(async () => {
      const ok = await confirmDialog({
        title: '安装新版本',
        message: '安装程序启动后，NorvaneAI日报助手会自动退出，安装完成后请重新打开。',
        confirmText: '立即安装',
      });
      if (!ok) return;
      try {
        const r = ensureOk(await api.installUpdate(), '安装失败');
        setInstallMsg(r.message || '安装程序已启动，应用即将关闭');
      } catch (e) {
        setRefused(errorText(e));
        toast.error(errorText(e));
      }
    });

  const skip = () =>
    runAct(async () => {
      if (!info) return;
      try {
        ensureOk(await api.skipUpdate(info.version), '操作失败');
        toast.info(`已跳过 ${info.version} 版本，后续不再提醒`);
        setUpdate({ success: true, has_update: false });
      } catch (e) {
        toast.error(errorText(e));
      }
    });

  const downloaded = !!progress?.downloaded_file && !progress.downloading;
  const failed = !!progress && !progress.downloading && progress.progress < 0;

  return (
    <Card
      title="软件更新"
      icon="download"
      extra={
        <Button size="sm" icon="refresh" loading={checking} onClick={() => void check()}>
          检查更新
        </Button>
      }
    >
      {!info ? (
        <div class="row" style={{ gap: '12px' }} data-testid="update-status">
          <Badge tone={checked ? 'success' : 'neutral'}>{checked ? '已是最新版本' : '尚未检查'}</Badge>
          <span class="muted small">{checked ? '你正在使用最新版本的 NorvaneAI日报助手' : '点击「检查更新」获取最新版本信息'}</span>
        </div>
      ) : (
        <div data-testid="update-available">
          <div class="row wrap" style={{ marginBottom: '8px' }}>
            <span style={{ fontSize: '17px', fontWeight: 700 }}>发现新版本 {info.version}</span>
            {force ? <Badge tone="danger">重要更新</Badge> : <Badge tone="info">可选更新</Badge>}
            {!!info.file_size && <span class="small muted">安装包 {formatBytes(info.file_size)}</span>}
          </div>
          {releaseNotes(info).length > 0 && (
            <ul class="release-notes">
              {releaseNotes(info).map((n) => (
                <li key={n}>{n}</li>
              ))}
            </ul>
          )}
          {force && <p class="small" style={{ color: 'var(--danger)', margin: '8px 0 0' }}>这是一次必须安装的更新，无法跳过。</p>}

          {progress && (progress.downloading || downloaded || failed) && (
            <div style={{ margin: '16px 0 4px' }} data-testid="download-progress">
              <div class="row small" style={{ justifyContent: 'space-between', marginBottom: '6px' }}>
                <span>{failed ? '下载失败' : downloaded ? '下载完成' : '正在下载…'}</span>
                <span class="muted">
                  {failed
                    ? ''
                    : progress.total_bytes > 0
                      ? `${formatBytes(progress.downloaded_bytes)} / ${formatBytes(progress.total_bytes)} · ${Math.max(0, progress.progress)}%`
                      : formatBytes(progress.downloaded_bytes)}
                </span>
              </div>
              <ProgressBar value={progress.progress} failed={failed} />
            </div>
          )}

          {refused && !installMsg && (
            <div class="form-error" role="alert" data-testid="install-refused" style={{ marginTop: '14px' }}>
              {refused}
            </div>
          )}
          {installMsg ? (
            <div class="form-note" style={{ marginTop: '14px' }} role="status">
              {installMsg}
            </div>
          ) : (
            <div class="row wrap" style={{ marginTop: '16px' }}>
              {downloaded && !refused ? (
                <Button variant="primary" icon="check" loading={acting} onClick={() => void install()}>
                  立即安装
                </Button>
              ) : (
                <Button variant="primary" icon="download" loading={acting || !!progress?.downloading} onClick={() => void download()}>
                  {progress?.downloading ? '下载中' : failed || refused ? '重新下载' : '下载更新'}
                </Button>
              )}
              {!force && (
                <Button icon="skip" disabled={acting || !!progress?.downloading} onClick={() => void skip()}>
                  跳过此版本
                </Button>
              )}
              <Button variant="ghost" icon="external" onClick={() => void openPage(api.openDownloadPage)}>
                前往下载页面
              </Button>
            </div>
          )}
        </div>
      )}
      {installMsg && (
        <div style={{ marginTop: '10px' }}>
          <Button size="sm" variant="ghost" onClick={() => void quit()}>
            立即退出
          </Button>
        </div>
      )}
    </Card>
  );
}

async function openPage(fn: () => Promise<{ success?: boolean; message?: string }>) {
  try {
    const r = ensureOk(await fn(), '打开浏览器失败');
    toast.success(r.message || '已在浏览器中打开');
  } catch (e) {
    toast.error(errorText(e));
  }
}

export function AboutPage() {
  const { boot, signOut } = useApp();
  const version = useAsync(async () => ensureOk(await api.getAppVersion(), '读取版本失败').version ?? boot.app_version, []);
  const user = boot.user;

  return (
    <div class="page">
      <div class="page-head">
        <div>
          <div class="page-title">关于与更新</div>
          <div class="page-sub">版本信息、软件更新与账号</div>
        </div>
      </div>
      <div class="stack" style={{ maxWidth: '860px' }}>
        <Card>
          <div class="about-hero">
            <div class="brand-logo">N</div>
            <div style={{ flex: 1 }}>
              <div style={{ fontSize: '20px', fontWeight: 700 }}>{boot.app_name || 'NorvaneAI日报助手'}</div>
              <div class="muted">
                版本 <span data-testid="app-version">{version.data ?? boot.app_version}</span>
                {version.error && <span class="small" style={{ color: 'var(--danger)' }}>（{version.error}）</span>}
              </div>
              <div class="small muted mono" style={{ marginTop: '2px' }}>
                设备 {boot.device_id || '—'}
              </div>
            </div>
            <div class="row">
              <Button icon="external" onClick={() => void openPage(api.openDownloadPage)}>
                官网下载页
              </Button>
              <Button icon="link" onClick={() => void openPage(api.openLobsterPage)}>
                龙虾页面
              </Button>
            </div>
          </div>
        </Card>
        <UpdateCard />
        <Card title="账号" icon="user">
          <div class="row" style={{ gap: '14px' }}>
            <div class="avatar" style={{ width: '44px', height: '44px', fontSize: '18px' }}>
              {(user?.name || '用').slice(0, 1)}
            </div>
            <div style={{ flex: 1 }}>
              <div style={{ fontWeight: 600 }}>{user?.name || '未设置姓名'}</div>
              <div class="small muted">
                {[user?.phone, user?.department, user?.position].filter(Boolean).join(' · ') || '—'}
              </div>
            </div>
            <Button
              icon="logout"
              onClick={async () => {
                const ok = await confirmDialog({
                  title: '退出登录',
                  message: '退出登录后将暂停截图记录，直到重新登录。确定退出吗？',
                  confirmText: '退出登录',
                });
                if (ok) await signOut();
              }}
            >
              退出登录
            </Button>
          </div>
        </Card>
      </div>
    </div>
  );
}
