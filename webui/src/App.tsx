import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useState } from 'preact/hooks';
import { api } from './api';
import { ensureOk, usingMockBridge } from './bridge';
import { Icon } from './components/Icon';
import { DialogHost, ToastHost, confirmDialog, toast } from './components/feedback';
import { RecordingStatusBar } from './components/RecordingStatus';
import { Button, ErrorState, Modal } from './components/ui';
import { AppContext, type AppState } from './context';
import { errorText } from './lib/format';
import { useInterval } from './lib/hooks';
import { type Route, navigate, parseHash, redirectFor, useRoute } from './lib/router';
import { AboutPage } from './pages/About';
import { BindDevicePage, LoginPage, RegisterPage } from './pages/Auth';
import { DashboardPage } from './pages/Dashboard';
import { LogsPage } from './pages/Logs';
import { OverviewPage } from './pages/Overview';
import { PrivacyPage } from './pages/Privacy';
import { ReportDetailPage, ReportsPage } from './pages/Reports';
import type { Bootstrap, UpdateCheck } from './types';

const CONFIG_POLL_MS = 20_000;

const NAV = [
  { page: 'dashboard', label: '控制台', icon: 'dashboard' },
  { page: 'logs', label: '工作日志', icon: 'calendar' },
  { page: 'reports', label: '报告', icon: 'report' },
  { page: 'overview', label: '工作概览', icon: 'chart' },
  { page: 'privacy', label: '隐私', icon: 'shield' },
  { page: 'about', label: '关于与更新', icon: 'info' },
];

function Sidebar({ route, boot, hasUpdate, onSignOut }: { route: Route; boot: Bootstrap; hasUpdate: boolean; onSignOut: () => void }) {
  const current = route.segments[0];
  const user = boot.user;
  return (
    <nav class="sidebar" aria-label="主导航">
      <div class="brand">
        <div class="brand-logo">N</div>
        <div>
          <div class="brand-name">NorvaneAI</div>
          <div class="brand-sub">日报助手 · v{boot.app_version}</div>
        </div>
      </div>
      <div class="nav">
        {NAV.map((n) => (
          <a key={n.page} href={`#/${n.page}`} class={`nav-item ${current === n.page ? 'active' : ''}`} aria-current={current === n.page ? 'page' : undefined}>
            <Icon name={n.icon} />
            {n.label}
            {n.page === 'about' && hasUpdate && <span class="nav-dot" title="有新版本" />}
          </a>
        ))}
      </div>
      <div class="sidebar-foot">
        <div class="user-card">
          <div class="avatar">{(user?.name || '用').slice(0, 1)}</div>
          <div style={{ minWidth: 0, flex: 1 }}>
            <div class="user-name">{user?.name || '未命名用户'}</div>
            <div class="user-meta">{user?.department || user?.position || user?.phone || ''}</div>
          </div>
          <Button size="sm" variant="ghost" class="icon-btn" icon="logout" title="退出登录" onClick={onSignOut} />
        </div>
      </div>
    </nav>
  );
}

function Splash({ children }: { children: ComponentChildren }) {
  return <div class="quit-screen">{children}</div>;
}

export function App() {
  const route = useRoute();
  const [boot, setBoot] = useState<Bootstrap | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateCheck | null>(null);
  const [quitting, setQuitting] = useState(false);
  const [alertDismissed, setAlertDismissed] = useState(false);

  const refreshBoot = useCallback(async () => {
    const b = await api.getBootstrap();
    setBoot(b);
    setBootError(null);
    return b;
  }, []);

  const loadBoot = useCallback(() => {
    refreshBoot().catch((e) => setBootError(errorText(e)));
  }, [refreshBoot]);

  useEffect(loadBoot, [loadBoot]);

  // Tell the user about a new version without making them look for it.
  useEffect(() => {
    if (!boot?.logged_in || update) return;
    api
      .checkUpdate()
      .then((r) => r.success && r.has_update && setUpdate(r))
      .catch(() => undefined);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [boot?.logged_in]);

  useInterval(
    async () => {
      try {
        const status = await api.getConfigStatus();
        setBoot((b) => (b ? { ...b, config_status: status } : b));
      } catch {
        // the next round tries again
      }
    },
    CONFIG_POLL_MS,
    !!boot?.logged_in,
  );

  const redirect = boot ? redirectFor(route, boot.logged_in, boot.initial_route) : null;
  useEffect(() => {
    // Decide on the address as it is now: a page may have moved on since this render.
    const target = boot ? redirectFor(parseHash(window.location.hash), boot.logged_in, boot.initial_route) : null;
    if (target) navigate(target, undefined, true);
  }, [redirect, boot]);

  const signOut = useCallback(async () => {
    try {
      const r = ensureOk(await api.logout(), '退出登录失败');
      setAlertDismissed(false);
      setUpdate(null);
      await refreshBoot();
      toast.success(r.message || '已退出登录');
      navigate('/login', undefined, true);
    } catch (e) {
      toast.error(errorText(e));
    }
  }, [refreshBoot]);

  const askSignOut = async () => {
    const ok = await confirmDialog({
      title: '退出登录',
      message: '退出登录后将暂停截图记录，直到重新登录。确定退出吗？',
      confirmText: '退出登录',
    });
    if (ok) await signOut();
  };

  const quit = useCallback(async () => {
    setQuitting(true);
    try {
      ensureOk(await api.quitApp(), '退出失败');
    } catch (e) {
      setQuitting(false);
      toast.error(errorText(e));
    }
  }, []);

  const hosts = (
    <>
      <ToastHost />
      <DialogHost />
    </>
  );

  if (quitting) {
    return (
      <Splash>
        <div>
          <span class="spinner" style={{ width: '26px', height: '26px', color: 'var(--primary)' }} />
          <p>正在退出 NorvaneAI日报助手…</p>
        </div>
      </Splash>
    );
  }
  if (!boot) {
    return (
      <>
        <Splash>
          {bootError ? (
            <div class="card" style={{ width: '440px' }}>
              <ErrorState title="无法启动界面" message={bootError} onRetry={loadBoot} />
            </div>
          ) : (
            <div class="row">
              <span class="spinner" />
              正在启动…
            </div>
          )}
        </Splash>
        {hosts}
      </>
    );
  }

  const state: AppState = { boot, refreshBoot, update, setUpdate, signOut, quit };
  const page = route.segments[0];
  let content: ComponentChildren = null;
  let bare = false;
  if (!redirect) {
    if (page === 'login') {
      content = <LoginPage />;
      bare = true;
    } else if (page === 'register') {
      content = <RegisterPage key={route.query.phone ?? ''} initialPhone={route.query.phone ?? ''} />;
      bare = true;
    } else if (page === 'bind-device') {
      content = <BindDevicePage />;
      bare = true;
    } else if (page === 'dashboard') content = <DashboardPage />;
    else if (page === 'logs') content = <LogsPage route={route} />;
    else if (page === 'reports') content = route.segments[1] ? <ReportDetailPage key={route.segments[1]} id={route.segments[1]} /> : <ReportsPage />;
    else if (page === 'overview') content = <OverviewPage route={route} />;
    else if (page === 'about') content = <AboutPage />;
    else if (page === 'privacy') content = <PrivacyPage />;
  }

  const showAlert = boot.logged_in && boot.config_status?.show_alert;
  return (
    <AppContext.Provider value={state}>
      {bare ? (
        content
      ) : (
        <div class="shell">
          <Sidebar route={route} boot={boot} hasUpdate={!!update?.has_update} onSignOut={() => void askSignOut()} />
          <main class="main">
            {usingMockBridge() && <div class="demo-ribbon">演示模式：未连接桌面程序，页面显示的是示例数据</div>}
            {boot.logged_in && <RecordingStatusBar />}
            {showAlert && (
              <div class="banner" role="alert" data-testid="rebind-banner">
                <Icon name="alert" />
                <div class="grow">配置获取失败，请退出应用后重新登录以完成设备绑定。</div>
                <Button size="sm" variant="danger-solid" onClick={() => void signOut()}>
                  重新登录
                </Button>
              </div>
            )}
            {content}
          </main>
        </div>
      )}
      {showAlert && !alertDismissed && !bare && (
        <Modal
          title="需要重新绑定设备"
          icon={
            <span style={{ color: 'var(--danger)', display: 'flex' }}>
              <Icon name="alert" size={20} />
            </span>
          }
          onClose={() => setAlertDismissed(true)}
          actions={
            <>
              <Button onClick={() => setAlertDismissed(true)}>稍后处理</Button>
              <Button variant="primary" onClick={() => void signOut()}>
                重新登录
              </Button>
            </>
          }
        >
          当前设备未能获取云端配置，可能已解除绑定，截图记录已暂停。请退出登录后重新登录，完成设备绑定。
        </Modal>
      )}
      {hosts}
    </AppContext.Provider>
  );
}
