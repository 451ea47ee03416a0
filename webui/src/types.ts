// Shapes of the host's answers as the page reads them. Fields the host may leave out are optional,
// and every reader tolerates a missing or null value.

export interface UserRecord {
  phone: string | null;
  name: string | null;
  position: string | null;
  department: string | null;
}

export interface RuntimeState {
  success_count: number;
  pending_llm_count: number;
  status_messages: string[];
  total_tokens: number;
  total_tokens_text: string;
  input_tokens: number;
  output_tokens: number;
  token_file_count: number;
  /** How the latest work-summary generation of this run ended. */
  work_summary?: WorkSummaryOutcome;
  // Where a closed window goes; absent from hosts that always have a tray.
  tray_available?: boolean;
  /** Activity records kept on this computer until the cloud takes them (older hosts leave it out). */
  pending_upload_count?: number;
}

export interface WorkSummaryOutcome {
  /** Generations ended so far in this run. */
  finished: number;
  /** Whether the latest one stored its summary. */
  stored: boolean;
  /** The status line it ended with (the reason when it failed). */
  message: string;
}

export interface MonitorItem {
  index: number;
  name: string;
  width: number;
  height: number;
  is_primary: boolean;
  device: string;
  selected: boolean;
}

export interface SettingsPayload {
  readonly: boolean;
  source: string;
  ark_api_key: string;
  ark_model: string;
  ark_models: string[];
  analysis_prompt: string;
  interval_sec: number;
  interval_min_sec: number;
  interval_max_sec: number;
  mouse_idle_cycles: number;
  mouse_idle_min: number;
  mouse_idle_max: number;
  selected_monitor_indices: number[];
  all_monitors_selected: boolean;
  monitors: MonitorItem[];
  /** Why the monitor list is empty when the display could not be read; null otherwise. */
  monitors_error?: string | null;
}

export interface Dashboard {
  title: string;
  log_dir: string;
  user: UserRecord | null;
  runtime: RuntimeState;
  settings: SettingsPayload;
  /** The same count as runtime.pending_upload_count. */
  pending_upload_count?: number;
}

export interface AutostartStatus {
  supported: boolean;
  enabled: boolean;
}

export interface ConfigStatus {
  loaded: boolean;
  fail_count: number;
  show_alert: boolean;
}

export interface Bootstrap {
  app_name: string;
  app_version: string;
  logged_in: boolean;
  device_id: string;
  user: UserRecord | null;
  initial_route: string;
  log_dir: string;
  autostart: AutostartStatus;
  config_status: ConfigStatus;
  /** False where a Return-key press cannot trigger a capture (a Wayland session); absent means true. */
  return_key_capture?: boolean;
  dashboard: Dashboard | null;
}

/** The common envelope: most operations answer `success`, the direct actions answer `ok`. */
export interface Outcome {
  success?: boolean;
  ok?: boolean;
  message?: string;
  [key: string]: unknown;
}

export interface LoginResult extends Outcome {
  need_register?: boolean;
  need_bind_device?: boolean;
}

export interface CalendarDay {
  date: string;
  day: number;
  in_month: boolean;
  count: number;
}

export interface LogCalendar {
  title: string;
  log_dir: string;
  month: string;
  year: number;
  month_num: number;
  prev_month: string;
  next_month: string;
  summary_count: number;
  covered_day_count: number;
  days: CalendarDay[];
}

export interface DayEntry {
  id: string;
  display_time: string;
  time: string;
  file_name: string;
}

export interface LogDay {
  title: string;
  log_dir: string;
  day: string;
  count: number;
  prev_day: string;
  next_day: string;
  month: string;
  entries: DayEntry[];
}

export interface LogEntryView {
  id: string;
  display_time?: string;
  file_name?: string;
  model?: string;
  trigger?: string;
  manual_capture?: string;
  api_error: string;
  analysis_html: string;
  raw_json: string;
}

export type ReportStatus = 'pending' | 'running' | 'completed' | 'failed';
export type ReportType = 'daily' | 'weekly' | 'monthly';

export interface ReportRecord {
  id: string;
  status: ReportStatus | string;
  report_type: ReportType | string;
  title: string;
  start_date: string;
  end_date: string;
  created_at: string;
  completed_at?: string | null;
  content?: string | null;
  error?: string | null;
  logs_count?: number;
  token_used?: number;
  model?: string;
  device_id?: string;
  content_html?: string;
}

export interface ReportList extends Outcome {
  reports?: ReportRecord[];
  total?: number;
  page?: number;
  limit?: number;
  pages?: number;
}

export interface UpdateInfo {
  version: string;
  update_type?: string;
  download_url?: string;
  file_size?: number;
  file_hash?: string;
  platform?: string;
  [key: string]: unknown;
}

export interface UpdateCheck extends Outcome {
  has_update?: boolean;
  update?: UpdateInfo;
}

export interface UpdateProgress extends Outcome {
  downloading: boolean;
  progress: number;
  downloaded_bytes: number;
  total_bytes: number;
  downloaded_file: string | null;
}

export interface WorkSummary {
  work_date?: string;
  summary_text?: string;
  model?: string;
  logs_count?: number;
  generated_at?: string;
}

/** Screen-recording consent on desktops that ask for it (Wayland). */
export interface ScreenRecordingState {
  /** The grant step is shown. */
  needed: boolean;
  state: 'not_needed' | 'needed' | 'requesting' | 'granted' | 'fallback';
  /** Why it is needed again, or what the last request gave. */
  detail: string;
}

/** The user's pause, as get_privacy_state and set_pause answer it. */
export interface PauseState {
  paused: boolean;
  /** '15m' | '1h' | 'tomorrow' | 'until_resumed'; null when not paused */
  length: string | null;
  /** ISO local time of the automatic resumption; null for none */
  until: string | null;
  /** 'HH:MM' or '' */
  until_text: string;
}

/** Whether the program records now. */
export interface RecordingState {
  state: 'recording' | 'paused' | 'problem';
  /** '' | 'signed_out' | 'waiting_settings' | 'capture_failing' | 'model_failing' */
  problem: string;
  text: string;
  short_text: string;
}

export interface PrivacyState extends Outcome {
  pause: PauseState;
  recording: RecordingState;
}

/** One rule of the windows that are never captured. */
export interface PrivacyRule {
  /** Application (X11 WM_CLASS instance or class, Wayland app id) or window title. */
  target: 'app' | 'title';
  /** Plain text (app: the whole name, title: a part of it; case of letters ignored) or a PCRE2 expression. */
  match: 'text' | 'regex';
  pattern: string;
  enabled: boolean;
}

export interface PrivacyEnforcement {
  level: 'full' | 'focused_titles' | 'none';
  message: string;
  app_rules: boolean;
  title_rules: boolean;
}

export interface PrivacyRules extends Outcome {
  rules?: PrivacyRule[];
  defaults?: PrivacyRule[];
  enforcement?: PrivacyEnforcement;
  /** The rule file could not be used; the defaults are in effect. */
  load_error?: string;
  /** Why a save was refused, one line per faulty rule. */
  errors?: string[];
}
