// One function per host operation, with the host's operation names and argument order.
import { call } from './bridge';
import type {
  AutostartStatus,
  Bootstrap,
  ConfigStatus,
  Dashboard,
  LogCalendar,
  LogDay,
  LogEntryView,
  LoginResult,
  Outcome,
  PrivacyState,
  PrivacyRule,
  PrivacyRules,
  ReportList,
  ReportRecord,
  RuntimeState,
  ScreenRecordingState,
  UpdateCheck,
  UpdateInfo,
  UpdateProgress,
  UserRecord,
} from './types';

export const api = {
  getBootstrap: () => call<Bootstrap>('get_bootstrap'),
  checkLoginStatus: () =>
    call<{ is_logged_in: boolean; device_id: string; user: UserRecord | null }>('check_login_status'),
  login: (phone: string) => call<LoginResult>('login', { phone }),
  register: (payload: { phone: string; name: string; position: string; department: string }) =>
    call<Outcome>('register', payload),
  bindDevice: (deviceName: string) => call<Outcome>('bind_device_api', { device_name: deviceName }),
  logout: () => call<Outcome>('logout'),

  getDashboard: () => call<Dashboard>('get_dashboard'),
  getDashboardData: (includeTokens: boolean) => call<Dashboard>('get_dashboard_data', includeTokens),
  getRuntimeState: (includeTokens: boolean) => call<RuntimeState>('get_runtime_state', includeTokens),
  getOpenApiKey: (regenerate: boolean) => call<Outcome>('get_open_api_key', regenerate),

  getLogCalendar: (month: string) => call<LogCalendar>('get_log_calendar', month),
  getLogDay: (dayKey: string) => call<LogDay>('get_log_day', dayKey),
  getLogEntry: (entryId: string) => call<LogEntryView>('get_log_entry', entryId),

  getAutostartStatus: () => call<AutostartStatus>('get_autostart_status'),
  getConfigStatus: () => call<ConfigStatus>('get_config_status'),
  toggleAutostart: (enabled: boolean) => call<Outcome & { enabled?: boolean }>('toggle_autostart', { enabled }),
  captureNow: () => call<Outcome>('capture_now'),
  openLogDir: () => call<Outcome>('open_log_dir'),
  getScreenRecordingState: () => call<ScreenRecordingState>('get_screen_recording_state'),
  requestScreenRecording: () => call<Outcome & Partial<ScreenRecordingState>>('request_screen_recording'),
  getPrivacyState: () => call<PrivacyState>('get_privacy_state'),
  /** duration: '15m' | '1h' | 'tomorrow' | 'until_resumed', or 'off' to resume */
  setPause: (duration: string) => call<PrivacyState>('set_pause', { duration }),

  getAppVersion: () => call<Outcome & { version?: string }>('get_app_version'),
  checkUpdate: () => call<UpdateCheck>('check_update'),
  downloadUpdate: (payload: UpdateInfo | null) => call<Outcome>('download_update', payload ?? {}),
  installUpdate: () => call<Outcome>('install_update'),
  skipUpdate: (version: string) => call<Outcome>('skip_update', { version }),
  getUpdateProgress: () => call<UpdateProgress>('get_update_progress'),
  openDownloadPage: () => call<Outcome>('open_download_page'),
  openLobsterPage: () => call<Outcome>('open_lobster_page'),
  quitApp: () => call<Outcome>('quit_app'),

  createReport: (payload: { start_date: string; end_date: string; report_type: string }) =>
    call<Outcome & { report_id?: string }>('create_report', payload),
  getReports: (page: number, limit: number) => call<ReportList>('get_reports', page, limit),
  getReportDetail: (reportId: string) =>
    call<Outcome & { report?: ReportRecord }>('get_report_detail', reportId),
  deleteReport: (reportId: string) => call<Outcome>('delete_report', reportId),

  getWorkSummary: (workDate: string) => call<Outcome>('get_work_summary', workDate),
  generateWorkSummary: () => call<Outcome>('generate_work_summary'),
  getIdleStats: (payload: { start_date?: string; end_date?: string }) => call<Outcome>('get_idle_stats', payload),
  getTimeline: (payload: { start_date?: string; end_date?: string }) => call<Outcome>('get_timeline', payload),

  selectPdfSavePath: (defaultFilename: string) =>
    call<Outcome & { path?: string }>('select_pdf_save_path', defaultFilename),
  savePdfToPath: (base64Pdf: string, filePath: string) =>
    call<Outcome & { path?: string }>('save_pdf_to_path', base64Pdf, filePath),

  getPrivacyRules: () => call<PrivacyRules>('get_privacy_rules'),
  savePrivacyRules: (rules: PrivacyRule[]) => call<PrivacyRules>('save_privacy_rules', { rules }),
};
