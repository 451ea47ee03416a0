// A stand-in for the desktop host, used by the dev server and the browser tests when the page
// runs outside the desktop window. It keeps state in memory and answers like the host does.
//
// URL switches (in the query string before the hash):
//   mock=signed-out        start signed out
//   mock_empty=1           no records, reports or summaries
//   mock_alert=1           the rebind alert is on
//   mock_update=none|force no update / a mandatory one (default: a normal update)
//   mock_update=badhash    a normal update whose download fails the install check
//   mock_reports=N         N more (older) reports, for the list's pages
//   mock_summary=fail      work-summary generations end without a summary
//   mock_fail=a,b          these operations reject with an error
//   mock_speed=fast        background work (reports, downloads) finishes quickly
//   mock_cast=needed       a Wayland desktop whose screen recording is not granted yet
//   mock_session=wayland   a Wayland desktop: no Return-key capture, monitors unreadable
import type { KestrelBridge } from '../bridge';
import { addDays, formatDate, formatMonth, pad2, parseDate, shiftDate, startOfWeek } from '../lib/dates';
import { thousands } from '../lib/format';
import type { ReportRecord, UserRecord } from '../types';
import { ACTIVITIES, REPORT_MARKDOWN, STATUS_LINES, SUMMARY_TEXT, monthlyReportMarkdown, mulberry32, renderMarkdown, seedOf } from './data';

type Json = Record<string, unknown>;
type Args = unknown[];

interface MockUser {
  name: string;
  position: string;
  department: string | null;
  bound: boolean;
}

interface MockReport extends ReportRecord {
  created_ms: number;
  final_status: 'completed' | 'failed';
}

interface SavedPdf {
  path: string;
  base64: string;
}

declare global {
  interface Window {
    __mockHost?: MockHost;
  }
}

const DEVICE_ID = '7f3e9a2c-4b1d-4e8a-9c6f-2d5b8e1a0c47';
const MODEL = 'doubao-seed-2-0-pro-260215';
const LOG_DIR = 'C:\\Users\\linxw\\AppData\\Roaming\\VantorDesktopActivity\\log';

function param(name: string): string {
  return new URLSearchParams(window.location.search).get(name) ?? '';
}

function str(v: unknown): string {
  return typeof v === 'string' ? v.trim() : v == null ? '' : String(v).trim();
}

function defaultPrivacyRules(): Json[] {
  const titles = ['InPrivate', 'Private Browsing', '无痕', '隐身', 'Incognito'];
  const apps = ['KeePassXC', '1Password', 'Bitwarden'];
  return [
    ...titles.map((pattern) => ({ target: 'title', match: 'text', pattern, enabled: true })),
    ...apps.map((pattern) => ({ target: 'app', match: 'text', pattern, enabled: true })),
  ];
}

function hms(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

function hm(d: Date): string {
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

function isoLocal(d: Date): string {
  const off = -d.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  const a = Math.abs(off);
  const ms = String(d.getMilliseconds()).padStart(3, '0');
  return `${formatDate(d)}T${hms(d)}.${ms}${sign}${pad2(Math.floor(a / 60))}:${pad2(a % 60)}`;
}

export class MockHost {
  readonly calls: { method: string; args: Args }[] = [];
  savedPdf: SavedPdf | null = null;
  quit = false;

  private failing = new Set(param('mock_fail').split(',').filter(Boolean));
  private empty = param('mock_empty') === '1';
  private wayland = param('mock_session') === 'wayland';
  private fast = param('mock_speed') === 'fast';
  private users = new Map<string, MockUser>([
    ['13800138000', { name: '林晓雯', position: '产品经理', department: '产品研发部', bound: true }],
    ['13900139000', { name: '周启航', position: '前端工程师', department: '产品研发部', bound: false }],
  ]);
  private phone: string | null = param('mock') === 'signed-out' ? null : '13800138000';
  private successCount = 128;
  private pendingCount = 1;
  private pendingUploads = Number(param('mock_uploads') || 0);
  private status: string[] = [];
  private autostart = { supported: true, enabled: false };
  private showAlert = param('mock_alert') === '1';
  private cast = param('mock_cast') === 'needed' ? 'needed' : 'not_needed';
  private skipped = '';
  private updateMode = param('mock_update') || 'normal';
  private download: { started: number; failed: boolean } | null = null;
  private reports: MockReport[] = [];
  private summaries = new Map<string, Json>();
  private privacyRules: Json[] = defaultPrivacyRules();
  private tokensReady = false;
  private summaryFails = param('mock_summary') === 'fail';
  private summaryOutcome = { finished: 0, stored: false, message: '' };
  private pause: { length: string; until: Date | null } | null =
    param('mock_paused') === '1' ? { length: 'until_resumed', until: null } : null;

  private castState() {
    return { needed: this.cast === 'needed' || this.cast === 'requesting', state: this.cast, detail: '' };
  }

  constructor() {
    const now = new Date();
    STATUS_LINES.forEach((line, i) => {
      this.status.push(`${hms(new Date(now.getTime() - (STATUS_LINES.length - i) * 117_000))} ${line}`);
    });
    if (!this.empty) {
      this.seedReports(now);
      const today = formatDate(now);
      this.summaries.set(today, {
        work_date: today,
        summary_text: SUMMARY_TEXT,
        model: MODEL,
        logs_count: 126,
        token_used: 0,
        generated_at: `${today} ${pad2(Math.max(9, now.getHours()))}:00:12`,
      });
    }
  }

  // ---- helpers -------------------------------------------------------------------------

  private get delay(): number {
    return this.fast ? 10 : 60 + Math.random() * 120;
  }

  private privacyState() {
    if (this.pause?.until && this.pause.until <= new Date()) {
      this.pause = null;
      this.pushStatus('暂停时间已到，已恢复记录');
    }
    const p = this.pause;
    const untilText = p?.until ? hm(p.until) : '';
    const pauseText = p ? (untilText ? `已暂停记录，至 ${untilText} 自动恢复` : '已暂停记录') : '';
    return {
      pause: { paused: !!p, length: p?.length ?? null, until: p?.until ? isoLocal(p.until) : null, until_text: untilText },
      recording: p
        ? { state: 'paused', problem: '', text: pauseText, short_text: '已暂停' }
        : this.phone
          ? { state: 'recording', problem: '', text: '正在记录', short_text: '记录中' }
          : { state: 'problem', problem: 'signed_out', text: '未在记录：未登录', short_text: '未在记录' },
    };
  }

  private pushStatus(line: string) {
    this.status.push(`${hms(new Date())} ${line}`);
    if (this.status.length > 30) this.status.splice(0, this.status.length - 30);
  }

  private userRecord(): UserRecord | null {
    if (!this.phone) return null;
    const u = this.users.get(this.phone);
    return { phone: this.phone, name: u?.name ?? null, position: u?.position ?? null, department: u?.department ?? null };
  }

  /** Records of one day, 0 on weekends mostly, more in busy weeks; none in the future. */
  private dayCount(date: string): number {
    if (this.empty || !this.phone) return 0;
    const d = parseDate(date);
    if (!d) return 0;
    const today = new Date();
    if (d > today) return 0;
    const rnd = mulberry32(seedOf(date));
    const weekend = d.getDay() === 0 || d.getDay() === 6;
    if (weekend) return rnd() < 0.7 ? 0 : Math.floor(rnd() * 18);
    if (rnd() < 0.08) return 0; // leave
    let n = 60 + Math.floor(rnd() * 170);
    if (formatDate(d) === formatDate(today)) n = Math.min(n, Math.max(3, (today.getHours() - 8) * 14));
    return n;
  }

  /** Times of the day's records (seconds after midnight), oldest first. */
  private dayTimes(date: string): number[] {
    const n = this.dayCount(date);
    const rnd = mulberry32(seedOf(`${date}#t`));
    const times: number[] = [];
    const todayLimit = formatDate(new Date()) === date ? new Date().getHours() * 3600 + new Date().getMinutes() * 60 : 86400;
    for (let i = 0; i < n; i++) {
      // Working hours with a lunch dip.
      const slot = rnd() < 0.5 ? 9 * 3600 + rnd() * 3 * 3600 : 13.5 * 3600 + rnd() * 5 * 3600;
      times.push(Math.min(Math.floor(slot), todayLimit - 60));
    }
    return times.sort((a, b) => a - b);
  }

  private logId(date: string, index: number): string {
    const d = parseDate(date)!;
    const dayNo = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000 - 19_000;
    return String(200_000 + dayNo * 1000 + index);
  }

  private rowFor(id: string): Json | null {
    const n = Number(id);
    if (!/^\d+$/.test(id) || n < 200_000) return null;
    const dayNo = Math.floor((n - 200_000) / 1000) + 19_000;
    const index = (n - 200_000) % 1000;
    const base = new Date(dayNo * 86_400_000);
    const date = formatDate(new Date(base.getUTCFullYear(), base.getUTCMonth(), base.getUTCDate()));
    const times = this.dayTimes(date);
    if (index >= times.length) return null;
    const t = times[index];
    const d = parseDate(date)!;
    const at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 0, 0, t);
    const rnd = mulberry32(seedOf(id));
    const act = ACTIVITIES[Math.floor(rnd() * ACTIVITIES.length)];
    const trigger = rnd() < 0.78 ? 'schedule' : rnd() < 0.6 ? 'enter_key' : 'web_button';
    const failed = rnd() < 0.04;
    const input = 2400 + Math.floor(rnd() * 1800);
    const output = 180 + Math.floor(rnd() * 260);
    return {
      id: n,
      recorded_at: isoLocal(at),
      user_phone: this.phone,
      device_id: DEVICE_ID,
      capture_trigger: trigger,
      manual_capture: trigger === 'web_button' ? 1 : 0,
      model: MODEL,
      analysis: failed ? '' : act.markdown,
      api_http_status: failed ? 429 : 200,
      api_error: failed ? 'HTTPError: 429 Too Many Requests' : null,
      llm_skipped: 0,
      monitors: [
        { index: 0, label: '显示器 1', width: 2560, height: 1440, is_primary: true },
        { index: 1, label: '显示器 2', width: 1920, height: 1080, is_primary: false },
      ],
      usage: failed ? null : { input_tokens: input, output_tokens: output, total_tokens: input + output },
      active_app: act.app,
    };
  }

  private seedReports(now: Date) {
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
    const mk = (
      type: 'daily' | 'weekly' | 'monthly',
      start: Date,
      end: Date,
      hoursAgo: number,
      final: 'completed' | 'failed',
    ): MockReport => {
      const label = type === 'daily' ? '日报' : type === 'weekly' ? '周报' : '月报';
      const created = new Date(now.getTime() - hoursAgo * 3_600_000);
      const stamp = `${formatDate(created).replace(/-/g, '')}${hms(created).replace(/:/g, '')}`;
      return {
        id: `report_${stamp}_${seedOf(stamp).toString(16).padStart(8, '0').slice(0, 8)}`,
        status: final,
        final_status: final,
        report_type: type,
        title: `${label} ${formatDate(start)} ~ ${formatDate(end)}`,
        start_date: formatDate(start),
        end_date: formatDate(end),
        created_at: isoLocal(created),
        created_ms: created.getTime() - 3_600_000,
        completed_at: isoLocal(new Date(created.getTime() + 48_000)),
        content:
          final !== 'completed' ? null : type === 'monthly' ? monthlyReportMarkdown() : REPORT_MARKDOWN.replace('工作日报', `工作${label}`),
        error: final === 'failed' ? '未找到该时间段的日志记录' : null,
        logs_count: final === 'completed' ? 126 + Math.floor(hoursAgo * 3) : 0,
        token_used: final === 'completed' ? 18_342 : 0,
        model: MODEL,
        device_id: DEVICE_ID,
      };
    };
    const monday = startOfWeek(today);
    const firstOfMonth = new Date(today.getFullYear(), today.getMonth(), 1);
    this.reports = [
      mk('daily', addDays(today, -1), addDays(today, -1), 16, 'completed'),
      mk('weekly', addDays(monday, -7), addDays(monday, -1), 40, 'completed'),
      mk('monthly', new Date(today.getFullYear(), today.getMonth() - 1, 1), addDays(firstOfMonth, -1), 90, 'completed'),
      mk('daily', addDays(today, -3), addDays(today, -3), 75, 'failed'),
    ];
    const more = Math.max(0, Math.floor(Number(param('mock_reports')) || 0));
    for (let i = 0; i < more; i++) {
      const day = addDays(today, -5 - i);
      this.reports.push(mk('daily', day, day, 110 + i * 24, 'completed'));
    }
  }

  private reportView(r: MockReport): ReportRecord {
    const elapsed = Date.now() - r.created_ms;
    const [t1, t2] = this.fast ? [600, 1500] : [2500, 7000];
    let status: string = r.final_status;
    if (elapsed < t1) status = 'pending';
    else if (elapsed < t2) status = 'running';
    const done = status === r.final_status;
    const rest: Partial<MockReport> = { ...r };
    delete rest.created_ms;
    delete rest.final_status;
    return {
      ...(rest as ReportRecord),
      status,
      completed_at: done ? r.completed_at : null,
      content: done ? r.content : null,
      error: done ? r.error : null,
      logs_count: done ? r.logs_count : 0,
      token_used: done ? r.token_used : 0,
    };
  }

  private requireLogin(): Json | null {
    return this.phone ? null : { success: false, message: '未登录' };
  }

  private runtime(): Json {
    const usage = this.tokensReady ? 3_845_216 : 0;
    return {
      success_count: this.successCount,
      pending_llm_count: this.pendingCount,
      status_messages: [...this.status],
      total_tokens: usage,
      total_tokens_text: usage > 0 ? thousands(usage) : '0',
      input_tokens: this.tokensReady ? 3_412_880 : 0,
      output_tokens: this.tokensReady ? 432_336 : 0,
      token_file_count: this.tokensReady ? 1_284 : 0,
      work_summary: { ...this.summaryOutcome },
      pending_upload_count: this.pendingUploads,
    };
  }

  private settings(): Json {
    const monitors = this.wayland
      ? []
      : [
          { index: 0, name: '显示器 1', width: 2560, height: 1440, is_primary: true, device: '\\\\.\\DISPLAY1', selected: true },
          { index: 1, name: '显示器 2', width: 1920, height: 1080, is_primary: false, device: '\\\\.\\DISPLAY2', selected: true },
        ];
    return {
      readonly: true,
      source: 'global',
      ark_api_key: 'ark-****************************9f2c',
      ark_model: MODEL,
      ark_models: [MODEL, 'doubao-seed-1-6-vision-250815'],
      analysis_prompt:
        '请根据截图描述用户当前正在进行的工作：使用的软件、正在处理的文件或页面、可见的关键信息。用简洁的中文分点输出，最后一行给出工作类型判断。',
      interval_sec: 120,
      interval_min_sec: 10,
      interval_max_sec: 86400,
      mouse_idle_cycles: 10,
      mouse_idle_min: 1,
      mouse_idle_max: 500,
      selected_monitor_indices: [0, 1],
      all_monitors_selected: true,
      monitors,
      monitors_error: this.wayland ? 'CaptureError: 无法连接 X 显示服务器：未设置 DISPLAY' : null,
    };
  }

  private dashboard(refreshTokens: boolean): Json {
    if (refreshTokens) setTimeout(() => (this.tokensReady = true), this.fast ? 50 : 600);
    return {
      title: 'NorvaneAI日报助手 控制台',
      log_dir: LOG_DIR,
      user: this.userRecord(),
      runtime: this.runtime(),
      settings: this.settings(),
      pending_upload_count: this.pendingUploads,
    };
  }

  private idleFor(date: string): { seconds: number; sessions: Json[] } {
    const count = this.dayCount(date);
    if (!count) return { seconds: 0, sessions: [] };
    const rnd = mulberry32(seedOf(`${date}#idle`));
    const n = 1 + Math.floor(rnd() * 5);
    const d = parseDate(date)!;
    const base = Math.floor(d.getTime() / 1000);
    const sessions: Json[] = [];
    let seconds = 0;
    for (let i = 0; i < n; i++) {
      const start = base + Math.floor((9 + rnd() * 9) * 3600);
      const duration = 600 + Math.floor(rnd() * 2400);
      sessions.push({ start, end: start + duration, duration });
      seconds += duration;
    }
    sessions.sort((a, b) => (a.start as number) - (b.start as number));
    return { seconds, sessions };
  }

  // ---- operations ----------------------------------------------------------------------

  async call(method: string, args: Args): Promise<unknown> {
    this.calls.push({ method, args });
    await new Promise((r) => setTimeout(r, this.delay));
    if (this.failing.has(method)) throw new Error(`模拟故障：${method} 调用失败（连接超时）`);
    const fn = (this.ops as Record<string, (...a: Args) => unknown>)[method];
    if (!fn) throw new Error(`未知的方法：${method}`);
    return fn(...args);
  }

  private ops = {
    get_privacy_rules: () => ({
      ok: true,
      rules: this.privacyRules.map((r) => ({ ...r })),
      defaults: defaultPrivacyRules(),
      enforcement: {
        level: 'full',
        message: '此桌面可以执行全部规则：每台显示器上所有可见的被排除窗口都会被涂成灰色。',
        app_rules: true,
        title_rules: true,
      },
    }),
    save_privacy_rules: (payload: Json | null = null) => {
      const list = payload && typeof payload === 'object' ? (payload as Json).rules : undefined;
      if (!Array.isArray(list)) return { ok: false, message: '规则列表格式不正确', errors: ['规则列表格式不正确'] };
      const errors: string[] = [];
      list.forEach((r: Json, i: number) => {
        const label = `第 ${i + 1} 条规则：`;
        if (r.target !== 'app' && r.target !== 'title') errors.push(`${label}请选择按应用还是按窗口标题匹配`);
        else if (!str(r.pattern)) errors.push(`${label}匹配内容不能为空`);
        else if (r.match === 'regex') {
          // The host compiles with PCRE2; the browser's engine stands in for it here.
          try {
            new RegExp(String(r.pattern), 'u');
          } catch (e) {
            errors.push(`${label}正则表达式无法编译：${(e as Error).message}`);
          }
        }
      });
      if (errors.length) return { ok: false, message: errors[0], errors };
      this.privacyRules = list.map((r: Json) => ({ target: r.target, match: r.match === 'regex' ? 'regex' : 'text', pattern: r.pattern, enabled: r.enabled !== false }));
      return { ...this.ops.get_privacy_rules(), message: '隐私规则已保存，下次截图起生效' };
    },
    get_bootstrap: () => ({
      app_name: 'NorvaneAI日报助手',
      app_version: '1.2.1',
      logged_in: !!this.phone,
      device_id: DEVICE_ID,
      user: this.userRecord(),
      initial_route: this.phone ? '/dashboard' : '/login',
      log_dir: LOG_DIR,
      autostart: { ...this.autostart },
      config_status: { loaded: true, fail_count: this.showAlert ? 20 : 0, show_alert: this.showAlert },
      return_key_capture: !this.wayland,
      dashboard: this.phone ? this.dashboard(false) : null,
    }),
    check_login_status: () => ({ is_logged_in: !!this.phone, device_id: DEVICE_ID, user: this.userRecord() }),
    login: (payload: Json = {}) => {
      const phone = str(payload.phone);
      if (!phone) return { success: false, message: '请输入手机号' };
      const u = this.users.get(phone);
      if (!u) return { success: false, message: '用户不存在，请先注册', need_register: true };
      this.phone = phone;
      if (u.bound) return { success: true, message: '登录成功', need_bind_device: false };
      return { success: true, message: '登录成功，请绑定设备', need_bind_device: true };
    },
    register: (payload: Json = {}) => {
      const phone = str(payload.phone);
      const name = str(payload.name);
      const position = str(payload.position);
      const department = str(payload.department);
      if (!phone) return { success: false, message: '请输入手机号' };
      if (!name) return { success: false, message: '请输入姓名' };
      if (!position) return { success: false, message: '请输入岗位' };
      if (this.users.has(phone)) return { success: false, message: '该手机号已注册' };
      this.users.set(phone, { name, position, department: department || null, bound: false });
      this.phone = phone;
      return { success: true, message: '注册成功' };
    },
    bind_device_api: (payload: Json = {}) => {
      const name = str(payload.device_name);
      if (!name) return { success: false, message: '请输入设备名称' };
      const auth = this.requireLogin();
      if (auth) return auth;
      this.users.get(this.phone!)!.bound = true;
      this.showAlert = false;
      return { success: true, message: '设备绑定成功', device_id: DEVICE_ID };
    },
    logout: () => {
      this.phone = null;
      return { success: true, message: '已退出登录' };
    },
    get_dashboard: () => this.dashboard(true),
    get_dashboard_data: (include = false) => this.dashboard(!!include),
    get_runtime_state: (include = false) => {
      if (include) setTimeout(() => (this.tokensReady = true), this.fast ? 50 : 600);
      return this.runtime();
    },
    get_open_api_key: (regenerate = false) => {
      const auth = this.requireLogin();
      if (auth) return auth;
      const suffix = regenerate ? Math.random().toString(16).slice(2, 14) : '5c0e7d21a9b4';
      return { success: true, api_key: `nvk_live_8f2a64d13e${suffix}`, created_at: '2026-11-02 09:14:33' };
    },

    get_log_calendar: (month = '') => {
      const now = new Date();
      const m = /^(\d{4})-(\d{1,2})$/.exec(str(month));
      const first = m && Number(m[2]) >= 1 && Number(m[2]) <= 12 ? new Date(Number(m[1]), Number(m[2]) - 1, 1) : new Date(now.getFullYear(), now.getMonth(), 1);
      const last = new Date(first.getFullYear(), first.getMonth() + 1, 0);
      const startDay = startOfWeek(first);
      const endDay = addDays(startOfWeek(last), 6);
      const days: Json[] = [];
      let total = 0;
      let covered = 0;
      for (let d = startDay; d <= endDay; d = addDays(d, 1)) {
        const inMonth = d.getMonth() === first.getMonth();
        const count = inMonth ? this.dayCount(formatDate(d)) : 0;
        total += count;
        if (count) covered++;
        days.push({ date: formatDate(d), day: d.getDate(), in_month: inMonth, count });
      }
      const monthText = formatMonth(first);
      return {
        title: `${monthText} 日历`,
        log_dir: LOG_DIR,
        month: monthText,
        year: first.getFullYear(),
        month_num: first.getMonth() + 1,
        prev_month: formatMonth(new Date(first.getFullYear(), first.getMonth() - 1, 1)),
        next_month: formatMonth(new Date(first.getFullYear(), first.getMonth() + 1, 1)),
        summary_count: Math.min(total, 1000),
        covered_day_count: covered,
        days,
      };
    },
    get_log_day: (dayKey = '') => {
      const day = String(dayKey);
      const d = parseDate(day) ?? new Date();
      const times = parseDate(day) ? this.dayTimes(day) : [];
      const entries = times
        .map((t, i) => {
          const at = new Date(d.getFullYear(), d.getMonth(), d.getDate(), 0, 0, t);
          const id = this.logId(day, i);
          return { id, display_time: `${formatDate(at)} ${hms(at)}`, time: hms(at), file_name: `log_${id}` };
        })
        .reverse();
      return {
        title: `${day} 时间轴`,
        log_dir: LOG_DIR,
        day,
        count: entries.length,
        prev_day: formatDate(addDays(d, -1)),
        next_day: formatDate(addDays(d, 1)),
        month: formatMonth(d),
        entries,
      };
    },
    get_log_entry: (entryId = '') => {
      const row = this.phone ? this.rowFor(str(entryId)) : null;
      if (!row) {
        return { id: str(entryId), analysis_html: '<p>没有找到这条日志。</p>', raw_json: '', api_error: '日志不存在' };
      }
      const at = new Date(String(row.recorded_at));
      const clean = Object.fromEntries(Object.entries(row).filter(([, v]) => v !== null));
      return {
        id: String(row.id),
        display_time: `${formatDate(at)} ${hms(at)}`,
        file_name: `cloud_log_${row.id}`,
        model: String(row.model || '无'),
        trigger: String(row.capture_trigger || '未知'),
        manual_capture: row.manual_capture ? '是' : '否',
        api_error: String(row.api_error ?? ''),
        analysis_html: row.analysis ? renderMarkdown(String(row.analysis)) : '<p>（无分析内容）</p>',
        raw_json: JSON.stringify(clean, null, 2),
      };
    },

    save_settings: () => ({ ok: false, message: '客户端配置为只读，请在管理后台修改云端统一配置' }),
    get_autostart_status: () => ({ ...this.autostart }),
    get_config_status: () => ({ loaded: true, fail_count: this.showAlert ? 20 : 0, show_alert: this.showAlert }),
    toggle_autostart: (payload: Json = {}) => {
      if (!this.autostart.supported) return { ok: false, message: '当前平台不支持开机自启' };
      this.autostart.enabled = !!payload.enabled;
      return { ok: true, enabled: this.autostart.enabled };
    },
    get_privacy_state: () => ({ ok: true, ...this.privacyState() }),
    set_pause: (payload: Json = {}) => {
      const duration = String(payload.duration ?? '');
      const now = new Date();
      if (duration === 'off') {
        this.pause = null;
        this.pushStatus('已恢复记录');
        return { ok: true, message: '已恢复记录', ...this.privacyState() };
      }
      const minutes: Record<string, number> = { '15m': 15, '1h': 60 };
      let until: Date | null = null;
      if (duration in minutes) until = new Date(now.getTime() + minutes[duration] * 60_000);
      else if (duration === 'tomorrow') until = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
      else if (duration !== 'until_resumed') return { ok: false, message: `未知的暂停时长：${duration}` };
      this.pause = { length: duration, until };
      const line = until ? `已暂停记录，至 ${hm(until)} 自动恢复` : '已暂停记录';
      this.pushStatus(line);
      return { ok: true, message: line, ...this.privacyState() };
    },
    capture_now: () => {
      if (this.pause) {
        this.pushStatus('记录已暂停，本次未截图');
        return { ok: false, paused: true, message: '记录已暂停，本次未截图' };
      }
      this.pushStatus('正在立即截图记录');
      this.pendingCount++;
      setTimeout(() => this.pushStatus('已完成 2 张显示器截图，AI 分析任务已入队'), this.fast ? 100 : 900);
      setTimeout(
        () => {
          this.pendingCount = Math.max(0, this.pendingCount - 1);
          this.successCount++;
          this.pushStatus('AI 分析完成，日志已写入');
        },
        this.fast ? 300 : 3500,
      );
      return { ok: true, message: '截图任务已提交' };
    },
    open_log_dir: () => {
      this.pushStatus(`已打开日志目录：${LOG_DIR}`);
      return { ok: true, message: '已请求打开日志目录' };
    },

    get_app_version: () => ({ success: true, version: '1.2.1' }),
    check_update: () => {
      if (this.updateMode === 'none') return { success: true, has_update: false, message: '当前已是最新版本' };
      const update = {
        version: '1.3.0',
        update_type: this.updateMode === 'force' ? 'force' : 'normal',
        download_url: 'https://updates.example.invalid/vantor-windows-1.3.0.exe',
        file_size: 86_512_640,
        file_hash: '3b1f0c9e7a5d2846f1e0b9c8d7a6f5e4d3c2b1a09f8e7d6c5b4a39281706f5e4',
        release_notes: '新增报告导出 PDF\n工作概览支持闲置统计图表\n修复多显示器截图偶发失败的问题',
        platform: 'windows',
      };
      if (update.update_type !== 'force' && this.skipped === update.version) return { success: true, has_update: false };
      return { success: true, has_update: true, update };
    },
    download_update: () => {
      if (this.download && this.progress().downloading) return { success: false, message: '正在下载中，请稍候' };
      this.download = { started: Date.now(), failed: false };
      return { success: true, message: '开始下载' };
    },
    install_update: () => {
      const p = this.progress();
      if (!p.downloaded_file) return { success: false, message: '安装包未下载完成' };
      if (this.updateMode === 'badhash') return { success: false, message: '文件校验失败，请重新下载' };
      return { success: true, message: '安装程序已启动，应用即将关闭' };
    },
    skip_update: (payload: Json = {}) => {
      const v = str(payload?.version);
      if (v) this.skipped = v;
      return { success: true };
    },
    get_update_progress: () => ({ success: true, ...this.progress() }),
    open_download_page: () => ({ success: true, message: '已打开下载页面' }),
    open_lobster_page: () => ({ success: true, message: '已打开龙虾页面' }),
    get_screen_recording_state: () => this.castState(),
    request_screen_recording: () => {
      if (this.cast === 'not_needed') return { ok: false, message: '当前桌面无需授予屏幕录制权限', ...this.castState() };
      this.cast = 'requesting';
      setTimeout(() => (this.cast = 'granted'), this.fast ? 100 : 1500);
      return { ok: true, message: '已请求屏幕录制权限，请在系统对话框中选择要共享的显示器', ...this.castState() };
    },
    quit_app: () => {
      this.quit = true;
      return { ok: true };
    },

    create_report: (payload: Json = {}) => {
      const start = str(payload.start_date);
      const end = str(payload.end_date);
      const type = str(payload.report_type) || 'daily';
      if (!start || !end) return { success: false, message: '请选择开始和结束日期' };
      if (!['daily', 'weekly', 'monthly'].includes(type)) return { success: false, message: '报告类型无效' };
      if (!this.phone) return { success: false, message: '请先登录' };
      const now = new Date();
      const label = type === 'daily' ? '日报' : type === 'weekly' ? '周报' : '月报';
      const stamp = `${formatDate(now).replace(/-/g, '')}${hms(now).replace(/:/g, '')}`;
      const id = `report_${stamp}_${Math.random().toString(16).slice(2, 10).padEnd(8, '0')}`;
      const hasLogs = !this.empty;
      this.reports.unshift({
        id,
        status: 'pending',
        final_status: hasLogs ? 'completed' : 'failed',
        report_type: type,
        title: `${label} ${start} ~ ${end}`,
        start_date: start,
        end_date: end,
        created_at: isoLocal(now),
        created_ms: now.getTime(),
        completed_at: isoLocal(new Date(now.getTime() + 7000)),
        content: hasLogs ? REPORT_MARKDOWN.replace('工作日报', `工作${label}`) : null,
        error: hasLogs ? null : '未找到该时间段的日志记录',
        logs_count: hasLogs ? 131 : 0,
        token_used: hasLogs ? 17_906 : 0,
        model: MODEL,
        device_id: DEVICE_ID,
      });
      this.pushStatus(`报告任务已创建：${label} ${start} ~ ${end}`);
      return { success: true, report_id: id, message: '报告生成任务已创建' };
    },
    get_reports: (page: unknown = 1, limit: unknown = 50) => {
      const p = Number(page);
      const l = Number(limit);
      if (!Number.isInteger(p)) return { success: false, message: `读取报告列表失败：页码必须是整数：${String(page)}` };
      if (!Number.isInteger(l)) return { success: false, message: `读取报告列表失败：每页条数必须是整数：${String(limit)}` };
      const auth = this.requireLogin();
      if (auth) return auth;
      const size = Math.min(Math.max(l, 1), 1000);
      const at = Math.max(p, 1);
      const all = this.reports;
      const reports = all.slice((at - 1) * size, at * size).map((r) => this.reportView(r));
      return { success: true, reports, total: all.length, page: at, limit: size, pages: Math.max(1, Math.ceil(all.length / size)) };
    },
    get_report_detail: (reportId = '') => {
      const r = this.phone ? this.reports.find((x) => x.id === str(reportId)) : undefined;
      if (!r) return { success: false, message: '报告不存在' };
      const view = this.reportView(r);
      return { success: true, report: { ...view, content_html: renderMarkdown(view.content ?? '') } };
    },
    delete_report: (reportId = '') => {
      const i = this.phone ? this.reports.findIndex((x) => x.id === str(reportId)) : -1;
      if (i < 0) return { success: false, message: '报告不存在' };
      this.reports.splice(i, 1);
      return { success: true, message: '报告已删除' };
    },

    get_work_summary: (workDate = '') => {
      if (!this.phone) return { success: false, message: '未登录' };
      const date = str(workDate) || formatDate(new Date());
      const s = this.summaries.get(date);
      if (!s) return { success: true, data: null, message: '该日期暂无工作概览' };
      return { success: true, data: s };
    },
    generate_work_summary: () => {
      if (!this.phone) return { success: false, message: '请先登录' };
      const today = formatDate(new Date());
      setTimeout(
        () => {
          const now = new Date();
          if (this.summaryFails) {
            const line = '工作概览：LLM 分析失败 - 401 Unauthorized: invalid api key';
            this.pushStatus(line);
            this.summaryOutcome = { finished: this.summaryOutcome.finished + 1, stored: false, message: line };
            return;
          }
          this.summaryOutcome = { finished: this.summaryOutcome.finished + 1, stored: true, message: '工作概览：今日总结已生成并保存' };
          this.summaries.set(today, {
            work_date: today,
            summary_text: SUMMARY_TEXT,
            model: MODEL,
            logs_count: Math.max(1, this.dayCount(today)),
            token_used: 0,
            generated_at: `${today} ${hms(now)}`,
          });
        },
        this.fast ? 300 : 2500,
      );
      return { success: true, message: '工作概览生成任务已提交' };
    },
    get_idle_stats: (payload: Json | null) => {
      if (!payload || typeof payload !== 'object') {
        return { success: false, message: '查询闲置统计失败：payload 不能为空' };
      }
      const auth = this.requireLogin();
      if (auth) return auth;
      const start = str(payload.start_date);
      const end = str(payload.end_date) || start;
      let seconds = 0;
      let count = 0;
      const sessions: Json[] = [];
      for (let d = start; d && d <= end; d = shiftDate(d, 1)) {
        const idle = this.idleFor(d);
        seconds += idle.seconds;
        count += idle.sessions.length;
        sessions.push(...idle.sessions);
        if (!parseDate(d)) break;
      }
      return { success: true, data: { total_idle_seconds: seconds, total_idle_sessions: count, sessions } };
    },
    get_timeline: (payload: Json | null = {}) => {
      const auth = this.requireLogin();
      if (auth) return auth;
      const start = str(payload?.start_date);
      const end = str(payload?.end_date) || start;
      const data: Json[] = [];
      for (let d = start; d && d <= end; d = shiftDate(d, 1)) {
        if (!parseDate(d)) break;
        const perHour = new Array<number>(24).fill(0);
        for (const t of this.dayTimes(d)) perHour[Math.floor(t / 3600)]++;
        perHour.forEach((count, hour) => {
          if (count) data.push({ date: d, hour, count });
        });
      }
      return { success: true, data };
    },

    select_pdf_save_path: (defaultFilename = 'report.pdf') => ({
      success: true,
      path: `C:\\Users\\linxw\\Documents\\${str(defaultFilename) || 'report.pdf'}`,
    }),
    save_pdf_to_path: (base64Pdf = '', filePath = '') => {
      const text = String(base64Pdf);
      const body = text.includes(',') ? text.slice(text.indexOf(',') + 1) : text;
      try {
        atob(body.replace(/[^A-Za-z0-9+/=]/g, ''));
      } catch (e) {
        return { success: false, message: `保存失败：${String(e)}` };
      }
      this.savedPdf = { path: String(filePath), base64: body };
      return { success: true, path: String(filePath) };
    },
  };

  private progress() {
    const total = 86_512_640;
    if (!this.download) {
      return { downloading: false, progress: 0, downloaded_bytes: 0, total_bytes: 0, downloaded_file: null as string | null };
    }
    const span = this.fast ? 800 : 6000;
    const frac = Math.min(1, (Date.now() - this.download.started) / span);
    const done = frac >= 1;
    return {
      downloading: !done,
      progress: Math.floor(frac * 100),
      downloaded_bytes: Math.floor(total * frac),
      total_bytes: total,
      downloaded_file: done ? 'C:\\Users\\linxw\\AppData\\Roaming\\VantorDesktopActivity\\updates\\vantor-windows-1.3.0.exe' : null,
    };
  }
}

export function installMockBridge(): KestrelBridge {
  const host = new MockHost();
  window.__mockHost = host;
  return { call: (method, args) => host.call(method, args) };
}
