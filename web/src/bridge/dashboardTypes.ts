// The dashboard objects the program sends; the keys are the program's JSON
// keys. Every key is optional on the page's side: an absent key counts as 0
// or empty, so the views render before the first answer.

/** One chart bucket. */
export interface TimeSeriesBucket {
  label?: string;
  hour_label?: string;
  bucket_secs?: number;
  tracked_ratio?: number;
  untracked_ratio?: number;
  active_ratio?: number;
  green_ratio?: number;
  red_ratio?: number;
  activity_count?: number;
  bucket_index?: number;
  current_bar?: boolean;
}

/** One screen record: a stored capture with its bucket's input figures. */
export interface DashboardLogRow {
  timestamp?: string;
  app?: string;
  goal?: string;
  window_title?: string;
  category?: string;
  relevance_score?: number;
  reason?: string;
  activity_label?: string;
  ocr_preview?: string;
  screenshot_path?: string;
  human_signal?: string;
  human_confidence?: number;
  keyboard_count?: number;
  mouse_count?: number;
  activity_mouse_distance?: number;
  keyboard_preview?: string;
  mouse_preview?: string;
  bucket_index?: number;
}

/** The answer of "get_dashboard_data". */
export interface DashboardResponse {
  labels?: string[];
  work?: number[];
  unrelated?: number[];
  time_series?: TimeSeriesBucket[];
  logs?: DashboardLogRow[];
  tracked_seconds?: number;
  active_seconds?: number;
  working_seconds?: number;
  performance_rate?: number;
  focus_goal_percent?: number;
  daily_focus_goal_minutes?: number;
  bot_risk_score?: number;
}

/** One tracking session as "get_tracking_sessions" answers it. */
export interface TrackingSessionItem {
  started_at?: string;
  paused_at?: string;
  total_seconds?: number;
  source?: string;
}

/** One window's running figures as "get_window_activities" answers them. */
export interface WindowActivityItem {
  timestamp?: string;
  app?: string;
  window_title?: string;
  trigger_source?: string;
  status?: string;
  category?: string;
  relevance_score?: number;
  reason?: string;
  activity_label?: string;
  active_seconds?: number;
  inactive_seconds?: number;
  keyboard_actions?: number;
  mouse_actions?: number;
}

export type Period = 'daily' | 'weekly' | 'monthly';
export const PERIODS: readonly Period[] = ['daily', 'weekly', 'monthly'];

/** The empty answer the views show before the first one arrives. */
export const EMPTY_DASHBOARD: DashboardResponse = Object.freeze({
  labels: [],
  work: [],
  unrelated: [],
  time_series: [],
  logs: [],
}) as DashboardResponse;
