// Pure functions of the dashboard: chart buckets, per-app groups, hourly
// focus, day labels, relative times, the report digest and the rule-based
// insight. The Performance view and the range dashboard use them too.
import type { DashboardResponse, TimeSeriesBucket, WindowActivityItem } from '../../bridge/dashboardTypes';
import { formatHoursMinutes } from '../../lib/format';
import { isStopLine } from '../../lib/reportMarkdown';

/** A finite number, or 0. */
export function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export interface NormalizedBucket extends TimeSeriesBucket {
  bucketSecs: number;
  trackedPct: number;
  untrackedPct: number;
  activePct: number;
  greenPct: number;
  redPct: number;
  isCurrent: boolean;
}

const BARE_DATE = /^\d{4}-\d{2}-\d{2}$/;

/** The chart buckets of an answer with their shares clamped and their length known. */
export function normalizeTimeSeries(series: TimeSeriesBucket[] | null | undefined): NormalizedBucket[] {
  if (!Array.isArray(series)) return [];
  return series.map((b) => {
    const given = num(b.bucket_secs);
    const label = typeof b.label === 'string' ? b.label.trim() : '';
    const secs = given > 0 ? given : BARE_DATE.test(label) ? 86400 : 300;
    return {
      ...b,
      bucketSecs: Math.max(1, secs),
      trackedPct: clamp(num(b.tracked_ratio), 0, 1),
      untrackedPct: clamp(num(b.untracked_ratio), 0, 1),
      activePct: clamp(num(b.active_ratio), 0, 1),
      greenPct: Math.max(0, num(b.green_ratio)),
      redPct: Math.max(0, num(b.red_ratio)),
      isCurrent: Boolean(b.current_bar),
    };
  });
}

/** Goal-related and unrelated parts of a share: (green, red) / (green + red), or (1, 0) without captures. */
export function focusShares(bucket: Pick<NormalizedBucket, 'greenPct' | 'redPct'>): [number, number] {
  const sum = bucket.greenPct + bucket.redPct;
  return sum > 0 ? [bucket.greenPct / sum, bucket.redPct / sum] : [1, 0];
}

export interface AppGroup {
  app: string;
  relatedSeconds: number;
  unrelatedSeconds: number;
}

/**
 * The page's own rule for window-activity rows: only "not_relevant" and
 * "distracted" (in any case) are unrelated; every other category, "unclear"
 * and empty included, counts as related whatever the score.
 */
export function isUnrelatedActivityCategory(category: unknown): boolean {
  const c = typeof category === 'string' ? category.toLowerCase() : '';
  return c === 'not_relevant' || c === 'distracted';
}

/** Active seconds per app, largest total first (equal totals keep their first-seen order). */
export function groupActivitiesByApp(rows: readonly WindowActivityItem[] | null | undefined): AppGroup[] {
  const groups = new Map<string, AppGroup>();
  for (const row of rows ?? []) {
    const app = (typeof row.app === 'string' ? row.app.trim() : '') || 'Unknown';
    const secs = Math.max(0, num(row.active_seconds));
    let g = groups.get(app);
    if (!g) {
      g = { app, relatedSeconds: 0, unrelatedSeconds: 0 };
      groups.set(app, g);
    }
    if (isUnrelatedActivityCategory(row.category)) g.unrelatedSeconds += secs;
    else g.relatedSeconds += secs;
  }
  const total = (g: AppGroup) => g.relatedSeconds + g.unrelatedSeconds;
  return [...groups.values()].filter((g) => total(g) > 0).sort((a, b) => total(b) - total(a));
}

const HOUR_ENDING = /\s(\d{1,2}):\d{2}\s*$/;

/** Focus seconds per local hour (0-23), read from the buckets' "MM-DD HH:MM" labels. */
export function hourlyFocusSeconds(buckets: readonly NormalizedBucket[]): number[] {
  const hours = new Array<number>(24).fill(0);
  for (const b of buckets) {
    const label = typeof b.label === 'string' ? b.label.trim() : '';
    const m = HOUR_ENDING.exec(label);
    if (!m) continue;
    const hour = Number(m[1]);
    if (hour < 0 || hour > 23) continue;
    const secs = Math.max(1, b.bucketSecs || 300);
    hours[hour] += b.activePct * b.trackedPct * secs * focusShares(b)[0];
  }
  return hours;
}

/** The local calendar day `dayOffset` days from today, at noon (a day with a clock change is still one day). */
export function dayAt(dayOffset: number, now: Date = new Date()): Date {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset, 12);
}

/** "Tuesday, Mar 3, 2026" in the system's locale. */
export function longDayLabel(dayOffset: number, now: Date = new Date()): string {
  return dayAt(dayOffset, now).toLocaleDateString(undefined, {
    weekday: 'long',
    year: 'numeric',
    month: 'short',
    day: 'numeric',
  });
}

const RELATIVE_STEPS: [Intl.RelativeTimeFormatUnit, number, number][] = [
  ['second', 1, 60],
  ['minute', 60, 60],
  ['hour', 60, 24],
  ['day', 24, 7],
  ['week', 7, 4.34524],
  ['month', 4.34524, 12],
  ['year', 12, Number.POSITIVE_INFINITY],
];

let relativeFormatter: Intl.RelativeTimeFormat | null = null;

/** "2 minutes ago", "yesterday": an instant relative to now (unparsable text is shown as it is). */
export function relativeTime(instant: string, now: number = Date.now()): string {
  const t = Date.parse(instant);
  if (!Number.isFinite(t)) return instant;
  relativeFormatter ??= new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
  // Every step rounds to the nearest whole number, halves upwards (-1.5 gives -1).
  let r = Math.round((t - now) / 1000);
  for (const [unit, size, limit] of RELATIVE_STEPS) {
    r = Math.round(r / size) + 0; // + 0 turns -0 into 0
    if (Math.abs(r) < limit) return relativeFormatter.format(r, unit);
  }
  return relativeFormatter.format(r, 'year');
}

export interface ReportDigest {
  summary: string;
  highlights: string[];
}

const HIGHLIGHT_MAX_CHARS = 160;
const HIGHLIGHT_MAX_ITEMS = 5;
const NUMBERED_LINE = /^\d+[.)]\s/;
const LIST_MARKER = /^(?:[-*+](?:\s+|$)|\d+[.)]\s*)/;


/** The summary text and up to five highlights of a report's markdown. */
export function extractReportDigest(markdown: string | null | undefined): ReportDigest {
  const summary: string[] = [];
  const highlights: string[] = [];
  let section: 'none' | 'summary' | 'highlights' = 'none';
  for (const raw of (markdown ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('## ')) {
      const title = line.slice(3).toLowerCase();
      section = title.includes('summary') ? 'summary' : title.includes('highlight') ? 'highlights' : 'none';
      continue;
    }
    if (!line || section === 'none') continue;
    if (section === 'summary') {
      summary.push(line);
      continue;
    }
    if (NUMBERED_LINE.test(line) || isStopLine(line)) {
      section = 'none';
      continue;
    }
    let item = line.replace(LIST_MARKER, '');
    if (!item || item === '(none)' || isStopLine(item)) continue;
    const chars = Array.from(item);
    if (chars.length > HIGHLIGHT_MAX_CHARS) item = `${chars.slice(0, HIGHLIGHT_MAX_CHARS).join('').trimEnd()}…`;
    highlights.push(item);
    if (highlights.length >= HIGHLIGHT_MAX_ITEMS) section = 'none';
  }
  return { summary: summary.join(' '), highlights };
}

/** The app name up to its first "+" (a browser's name of a "{browser}+{host}" key), or the whole name. */
export function appBaseName(app: string): string {
  return app.split('+')[0] || app;
}

export interface InsightInput {
  dayOffset: number;
  focusActiveSeconds: number;
  focusGoalPercent: number;
  hourlyScores: readonly number[];
  topRows: readonly AppGroup[];
}

export const KEEP_TRACKING_INSIGHT = 'Keep tracking today to surface richer focus patterns and app-level insights.';

/** A few plain sentences about the day, for when no report speaks for it. */
export function ruleBasedInsight(input: InsightInput, now: Date = new Date()): string {
  const { dayOffset, focusActiveSeconds, focusGoalPercent, hourlyScores, topRows } = input;
  if (dayOffset !== 0) {
    return `Snapshot for ${longDayLabel(dayOffset, now)}: ${formatHoursMinutes(focusActiveSeconds)} of focused time logged for this day.`;
  }
  const sentences: string[] = [];
  if (focusGoalPercent >= 100) sentences.push("You've reached today's focus goal — strong consistency.");
  else if (focusGoalPercent >= 70) sentences.push("You're within striking distance of today's focus goal.");
  else if (focusGoalPercent > 0 && focusActiveSeconds > 0) {
    sentences.push("There's still room to close the gap on your daily focus goal.");
  }

  const hour = (h: number) => num(hourlyScores[h]);
  let morning = 0;
  let afternoon = 0;
  let evening = 0;
  for (let h = 0; h < 24; h += 1) {
    if (h >= 6 && h <= 11) morning += hour(h);
    else if (h >= 12 && h <= 17) afternoon += hour(h);
    else evening += hour(h);
  }
  if (morning + afternoon + evening > 60) {
    if (morning >= afternoon && morning >= evening) {
      if (morning > 1.15 * afternoon) {
        sentences.push('You were most focused in the morning — consider protecting that block for deep work.');
      }
    } else if (afternoon >= morning && afternoon >= evening) {
      if (afternoon > 1.15 * morning) {
        sentences.push('Your afternoon saw the heaviest focus — good window to schedule demanding tasks.');
      }
    } else if (evening > 1.1 * morning) {
      sentences.push('Focus picked up later in the day; watch fatigue if this becomes a habit.');
    }
  }

  const drifting = topRows.find((r) => r.unrelatedSeconds > r.relatedSeconds && r.unrelatedSeconds > 300);
  if (drifting) {
    sentences.push(
      `${appBaseName(drifting.app)} contributed the most unrelated active time — worth a quick check-in on whether that was intentional.`,
    );
  }
  return sentences.length > 0 ? sentences.join(' ') : KEEP_TRACKING_INSIGHT;
}

/** The first letter of an app's glyph: of the part before "+", upper-cased; "?" for no name. */
export function appGlyphLetter(app: string): string {
  const base = (app.split('+')[0] ?? '').trim() || app.trim();
  const first = Array.from(base)[0];
  return first ? first.toUpperCase() : '?';
}

/** The glyph's hue: h = h * 31 + unit over the UTF-16 units, as an unsigned 32-bit value, mod 360. */
export function appGlyphHue(app: string): number {
  let h = 0;
  for (let i = 0; i < app.length; i += 1) h = (Math.imul(h, 31) + app.charCodeAt(i)) >>> 0;
  return h % 360;
}

/** What a load asked for: the same newest rows answer a different question for another of these. */
export interface DashboardRequest {
  period: string;
  dayShift: number;
  chartBucketSecs: number;
  limit: number;
}

/**
 * What identifies the data of a load: a quiet poll with the same fingerprint
 * changes nothing. It moves when a capture arrives, the most recently updated
 * window row changes, or the load asked for something else.
 */
export function dashboardFingerprint(
  today: string,
  request: DashboardRequest,
  dashboard: DashboardResponse,
  activities: readonly WindowActivityItem[],
): string {
  const log = dashboard.logs?.[0];
  const act = activities[0];
  const { period, dayShift, chartBucketSecs, limit } = request;
  return [today, period, dayShift, chartBucketSecs, limit, log?.timestamp ?? '', act?.timestamp ?? '', act?.window_title ?? ''].join('|');
}

/** The daily goal in seconds for the gauge: minutes of the answer (240 when absent), at least 60 s. */
export function goalSecondsOf(dashboard: DashboardResponse): number {
  const minutes = typeof dashboard.daily_focus_goal_minutes === 'number' ? num(dashboard.daily_focus_goal_minutes) : 240;
  return Math.max(60, minutes * 60);
}
