// The status objects the program sends; the keys are the program's JSON keys.

export interface TrackingStatus {
  is_tracking: boolean;
  resume_blocked: boolean;
  resume_blocked_reason: string;
  collector_stalled: boolean;
}

export interface ScreenCapturePermissionStatus {
  granted: boolean;
  settingsError?: boolean;
  transientError?: boolean;
  message?: string;
}

export interface LlmClassificationErrorStatus {
  failed: boolean;
  transientError?: boolean;
  message?: string;
}

export interface DbHealth {
  repaired_this_session: boolean;
  corrupted_backup_path: string | null;
}

/** The application settings object; the page keeps keys it does not edit. */
export interface AppSettings {
  goal: string;
  interval_secs: number;
  cache_ttl_minutes?: number;
  tray_show_working_time?: boolean;
  tray_time_display?: string;
  window_width?: number | null;
  window_height?: number | null;
  daily_focus_goal_minutes?: number;
  store_screenshots?: boolean;
  report_language?: string;
  include_focus_rate?: boolean;
  [key: string]: unknown;
}

export interface SelfProviderModels {
  grok: string;
  openai: string;
  anthropic: string;
  [key: string]: string;
}

export interface AiSettings {
  mode: string;
  provider: string;
  self_api_key: string;
  self_models: SelfProviderModels;
  [key: string]: unknown;
}

export interface ScreenCacheStats {
  bytes?: number;
  file_count?: number;
  path?: string;
}

export const EVENTS = {
  trackingStatusChanged: 'tracking-status-changed',
  screenCapturePermissionChanged: 'screen-capture-permission-changed',
  llmClassificationFailed: 'llm-classification-failed',
  llmClassificationRecovered: 'llm-classification-recovered',
} as const;

/** One time-allocation row of a report. */
export interface ActivityShare {
  label: string;
  app: string;
  seconds: number;
  percent: number;
  samples: number;
}

/** A stored daily or weekly report, as the report commands return it. */
export interface ReportDto {
  id: number;
  report_type: string;
  period_start: string;
  period_end: string;
  goal: string;
  markdown: string;
  activities: ActivityShare[];
  focus_seconds: number;
  active_seconds: number;
  model: string;
  created_at: string;
  share_id: string | null;
  share_url: string | null;
  shared_at: string | null;
}
