import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { api } from '../api';
import { Icon } from '../components/Icon';
import { toast } from '../components/feedback';
import { Button } from '../components/ui';
import { useApp } from '../context';
import { errorText } from '../lib/format';
import { useAction } from '../lib/hooks';
import { navigate } from '../lib/router';

function AuthLayout({ children }: { children: ComponentChildren }) {
  const { boot } = useApp();
  // Only where the host can see the Return key at all.
  const triggers = boot.return_key_capture === false ? '定时触发截图' : '定时与回车触发截图';
  return (
    <div class="auth">
      <aside class="auth-hero">
        <div>
          <div class="row" style={{ gap: '12px' }}>
            <div class="brand-logo">N</div>
            <div style={{ fontWeight: 600, fontSize: '16px' }}>NorvaneAI日报助手</div>
          </div>
          <h1>让每一天的工作自动成文</h1>
          <p>在后台安静地记录你的工作过程，由 AI 整理成清晰的日报、周报与月报。</p>
          <ul class="feature-list">
            <li>
              <span class="fi">
                <Icon name="camera" />
              </span>
              <div>
                <b>自动记录</b>
                <span>{triggers}，AI 识别正在进行的工作</span>
              </div>
            </li>
            <li>
              <span class="fi">
                <Icon name="report" />
              </span>
              <div>
                <b>一键成报</b>
                <span>按日、周、月生成结构化报告，可导出 PDF</span>
              </div>
            </li>
            <li>
              <span class="fi">
                <Icon name="chart" />
              </span>
              <div>
                <b>工作概览</b>
                <span>每小时更新当天概要，查看时段分布与闲置统计</span>
              </div>
            </li>
          </ul>
        </div>
        <div class="auth-foot">数据保存在企业云端，本机仅保留必要的身份信息</div>
      </aside>
      <main class="auth-panel">{children}</main>
    </div>
  );
}

function Steps({ current }: { current: 1 | 2 }) {
  return (
    <div class="steps" aria-label="注册进度">
      <div class={`step ${current === 1 ? 'current' : 'done'}`}>
        <span class="num">{current > 1 ? <Icon name="check" size={13} /> : 1}</span>账号信息
      </div>
      <div class="line" />
      <div class={`step ${current === 2 ? 'current' : ''}`}>
        <span class="num">2</span>绑定设备
      </div>
    </div>
  );
}

export function LoginPage() {
  const { refreshBoot } = useApp();
  const [phone, setPhone] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useAction();

  const submit = (e: Event) => {
    e.preventDefault();
    const p = phone.trim();
    if (!p) {
      setError('请输入手机号');
      return;
    }
    setError(null);
    void run(async () => {
      try {
        const r = await api.login(p);
        if (r.success) {
          await refreshBoot();
          toast.success(r.message || '登录成功');
          navigate(r.need_bind_device ? '/bind-device' : '/dashboard', undefined, true);
        } else if (r.need_register) {
          toast.info(r.message || '用户不存在，请先注册');
          navigate('/register', { phone: p });
        } else {
          setError(r.message || '登录失败');
        }
      } catch (err) {
        setError(errorText(err));
      }
    });
  };

  return (
    <AuthLayout>
      <form class="auth-form" onSubmit={submit} noValidate>
        <h2>欢迎回来</h2>
        <p class="lead">使用手机号登录，开始记录今天的工作</p>
        {error && (
          <div class="form-error" role="alert">
            {error}
          </div>
        )}
        <div class="field">
          <label for="phone">手机号</label>
          <input
            id="phone"
            class="input"
            type="tel"
            inputMode="numeric"
            autoComplete="tel"
            placeholder="请输入手机号"
            value={phone}
            maxLength={20}
            onInput={(e) => setPhone(e.currentTarget.value)}
            autoFocus
          />
        </div>
        <Button type="submit" variant="primary" size="lg" block loading={busy}>
          登录
        </Button>
        <div class="auth-switch">
          还没有账号？
          <button type="button" class="link-btn" onClick={() => navigate('/register', { phone: phone.trim() || undefined })}>
            立即注册
          </button>
        </div>
      </form>
    </AuthLayout>
  );
}

export function RegisterPage({ initialPhone }: { initialPhone: string }) {
  const { refreshBoot } = useApp();
  const [form, setForm] = useState({ phone: initialPhone, name: '', position: '', department: '' });
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useAction();
  const set = (key: keyof typeof form) => (e: Event) => setForm({ ...form, [key]: (e.currentTarget as HTMLInputElement).value });

  const submit = (e: Event) => {
    e.preventDefault();
    const payload = {
      phone: form.phone.trim(),
      name: form.name.trim(),
      position: form.position.trim(),
      department: form.department.trim(),
    };
    const missing = !payload.phone ? '请输入手机号' : !payload.name ? '请输入姓名' : !payload.position ? '请输入岗位' : null;
    if (missing) {
      setError(missing);
      return;
    }
    setError(null);
    void run(async () => {
      try {
        const r = await api.register(payload);
        if (!r.success) {
          setError(r.message || '注册失败');
          return;
        }
        await refreshBoot();
        toast.success(r.message || '注册成功');
        navigate('/bind-device', undefined, true);
      } catch (err) {
        setError(errorText(err));
      }
    });
  };

  return (
    <AuthLayout>
      <form class="auth-form" onSubmit={submit} noValidate>
        <Steps current={1} />
        <h2>创建账号</h2>
        <p class="lead">填写你的基本信息，报告抬头将使用这些信息</p>
        {initialPhone && !error && <div class="form-note">该手机号尚未注册，请先完成注册</div>}
        {error && (
          <div class="form-error" role="alert">
            {error}
          </div>
        )}
        <div class="field">
          <label for="reg-phone">
            手机号<span class="req">*</span>
          </label>
          <input id="reg-phone" class="input" type="tel" placeholder="请输入手机号" value={form.phone} maxLength={20} onInput={set('phone')} />
        </div>
        <div class="field">
          <label for="reg-name">
            姓名<span class="req">*</span>
          </label>
          <input id="reg-name" class="input" placeholder="例如：张三" value={form.name} maxLength={40} onInput={set('name')} />
        </div>
        <div class="row" style={{ gap: '12px', alignItems: 'flex-start' }}>
          <div class="field" style={{ flex: 1 }}>
            <label for="reg-position">
              岗位<span class="req">*</span>
            </label>
            <input id="reg-position" class="input" placeholder="例如：产品经理" value={form.position} maxLength={40} onInput={set('position')} />
          </div>
          <div class="field" style={{ flex: 1 }}>
            <label for="reg-department">部门</label>
            <input id="reg-department" class="input" placeholder="选填" value={form.department} maxLength={40} onInput={set('department')} />
          </div>
        </div>
        <Button type="submit" variant="primary" size="lg" block loading={busy}>
          注册并继续
        </Button>
        <div class="auth-switch">
          已有账号？
          <button type="button" class="link-btn" onClick={() => navigate('/login')}>
            返回登录
          </button>
        </div>
      </form>
    </AuthLayout>
  );
}

export function BindDevicePage() {
  const { boot, refreshBoot, signOut } = useApp();
  const userName = boot.user?.name?.trim();
  const [name, setName] = useState(userName ? `${userName}的电脑` : '');
  const [error, setError] = useState<string | null>(null);
  const [busy, run] = useAction();

  const submit = (e: Event) => {
    e.preventDefault();
    const deviceName = name.trim();
    if (!deviceName) {
      setError('请输入设备名称');
      return;
    }
    setError(null);
    void run(async () => {
      try {
        const r = await api.bindDevice(deviceName);
        if (!r.success) {
          setError(r.message || '绑定失败');
          return;
        }
        await refreshBoot();
        toast.success(r.message || '设备绑定成功');
        navigate('/dashboard', undefined, true);
      } catch (err) {
        setError(errorText(err));
      }
    });
  };

  return (
    <AuthLayout>
      <form class="auth-form" onSubmit={submit} noValidate>
        <Steps current={2} />
        <h2>绑定这台电脑</h2>
        <p class="lead">绑定后，这台电脑记录的工作会归入你的账号</p>
        {error && (
          <div class="form-error" role="alert">
            {error}
          </div>
        )}
        <div class="field">
          <label for="device-name">
            设备名称<span class="req">*</span>
          </label>
          <input
            id="device-name"
            class="input"
            placeholder="例如：张三的办公电脑"
            value={name}
            maxLength={60}
            onInput={(e) => setName(e.currentTarget.value)}
            autoFocus
          />
        </div>
        <div class="field">
          <label>设备标识</label>
          <div class="key-box">
            <span>{boot.device_id || '—'}</span>
          </div>
        </div>
        <Button type="submit" variant="primary" size="lg" block loading={busy}>
          绑定设备
        </Button>
        <div class="auth-switch">
          不是你的账号？
          <button type="button" class="link-btn" onClick={() => void signOut()}>
            退出登录
          </button>
        </div>
      </form>
    </AuthLayout>
  );
}
