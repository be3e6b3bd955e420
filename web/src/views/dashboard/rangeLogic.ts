// Figures of the 7- and 30-day dashboard: one row per day bucket, the
// range's totals, best and weakest day, and the fixed-sentence readout.
import type { DashboardResponse } from '../../bridge/dashboardTypes';
import { formatHoursMinutes } from '../../lib/format';
import { focusShares, num, type NormalizedBucket } from './dashboardLogic';

export type RangePeriod = 'weekly' | 'monthly';

export interface RangeRow {
  label: string;
  shortLabel: string;
  focusSeconds: number;
  unrelatedSeconds: number;
  activeSeconds: number;
  goalPercent: number;
}

const DATE_LABEL = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The labels of a day bucket: "YYYY-MM-DD" names that local calendar day. */
export function rangeRowLabels(raw: unknown, position: number, period: RangePeriod): { label: string; shortLabel: string } {
  const text = typeof raw === 'string' ? raw : '';
  const trimmed = text.trim();
  const m = DATE_LABEL.exec(trimmed);
  if (m) {
    // Noon of that local day: the same calendar day in every zone.
    const day = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
    return {
      label: day.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' }),
      shortLabel:
        period === 'weekly'
          ? day.toLocaleDateString(undefined, { weekday: 'short' })
          : day.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }),
    };
  }
  if (!trimmed) return { label: `Day ${position}`, shortLabel: `Day ${position}` };
  return { label: text, shortLabel: Array.from(trimmed).slice(0, 9).join('') };
}

/** One row per day bucket, in bucket order. */
export function rangeRows(buckets: readonly NormalizedBucket[], period: RangePeriod, goalSeconds: number): RangeRow[] {
  return buckets.map((b, i) => {
    const seconds = Math.max(1, b.bucketSecs || 86400);
    const tracked = b.trackedPct * seconds;
    const active = b.activePct * tracked;
    const [focusShare, unrelatedShare] = focusShares(b);
    const focusSeconds = active * focusShare;
    return {
      ...rangeRowLabels(b.label, i + 1, period),
      focusSeconds,
      unrelatedSeconds: active * unrelatedShare,
      activeSeconds: active,
      goalPercent: goalSeconds > 0 ? (focusSeconds / goalSeconds) * 100 : 0,
    };
  });
}

export interface RangeFigures {
  focusTotal: number;
  activeTotal: number;
  focusRate: number;
  plannedFocus: number;
  goalPercent: number;
  averagePerDay: number;
  bestDay: RangeRow | null;
  weakestDay: RangeRow | null;
  goalDays: number;
  barScale: number;
}

/** A day counts as active with more than a minute of activity. */
export const isActiveDay = (row: RangeRow) => row.activeSeconds > 60;

/** The first row with the largest `key` among `rows` (the earlier day wins ties), or null. */
function first<T>(rows: readonly T[], better: (a: T, b: T) => boolean): T | null {
  let best: T | null = null;
  for (const r of rows) if (best === null || better(r, best)) best = r;
  return best;
}

const present = (v: unknown) => typeof v === 'number' && Number.isFinite(v);

export function rangeFigures(
  rows: readonly RangeRow[],
  dashboard: DashboardResponse,
  period: RangePeriod,
  goalSeconds: number,
): RangeFigures {
  const sum = (key: 'focusSeconds' | 'activeSeconds') => rows.reduce((s, r) => s + r[key], 0);
  const focusTotal = Math.max(0, present(dashboard.working_seconds) ? num(dashboard.working_seconds) : sum('focusSeconds'));
  const activeTotal = Math.max(0, present(dashboard.active_seconds) ? num(dashboard.active_seconds) : sum('activeSeconds'));
  const focusRate =
    activeTotal > 0
      ? (focusTotal / activeTotal) * 100
      : Math.min(100, Math.max(0, num(dashboard.performance_rate) * 100));
  const days = Math.max(1, rows.length > 0 ? rows.length : period === 'weekly' ? 7 : 30);
  const plannedFocus = goalSeconds * days;
  const activeDays = rows.filter(isActiveDay);
  let barScale = Math.max(goalSeconds, 1);
  for (const r of rows) barScale = Math.max(barScale, r.focusSeconds + r.unrelatedSeconds);
  return {
    focusTotal,
    activeTotal,
    focusRate,
    plannedFocus,
    goalPercent: plannedFocus > 0 ? (focusTotal / plannedFocus) * 100 : 0,
    averagePerDay: rows.length > 0 ? focusTotal / rows.length : 0,
    bestDay: first(activeDays, (a, b) => a.focusSeconds > b.focusSeconds),
    weakestDay: first(activeDays, (a, b) => a.goalPercent < b.goalPercent),
    goalDays: rows.filter((r) => r.goalPercent >= 100).length,
    barScale,
  };
}

/** A percentage as a whole number, at least 0: "46%". */
export function formatPercent(value: number): string {
  return `${Math.max(0, Math.round(num(value)))}%`;
}

export const rangeName = (period: RangePeriod) => (period === 'weekly' ? 'week' : 'month');

/** The readout's fixed sentences about the range. */
export function rangeNarrative(input: {
  period: RangePeriod;
  rows: readonly RangeRow[];
  goalPercent: number;
  focusRate: number;
}): string {
  const { period, rows, goalPercent, focusRate } = input;
  const active = rows.filter(isActiveDay);
  if (active.length === 0) {
    return `Keep tracking during the ${rangeName(period)} to surface range-level focus patterns.`;
  }
  const best = first(active, (a, b) => a.focusSeconds > b.focusSeconds)!;
  const drift = first(active, (a, b) => a.unrelatedSeconds > b.unrelatedSeconds)!;
  const steady = active.filter((r) => r.goalPercent >= 70).length >= Math.ceil(active.length / 2);
  const cadence = steady
    ? 'Your focused days are showing a steady cadence.'
    : 'Focus is concentrated in fewer days, so planning one protected block earlier may help.';
  const goal =
    goalPercent >= 100
      ? 'You are ahead of the range goal.'
      : goalPercent >= 70
        ? 'You are close to the range goal.'
        : 'There is still a meaningful gap to the range goal.';
  const alignment =
    focusRate >= 70
      ? 'Most active time is aligned with your goal.'
      : focusRate >= 45
        ? 'Active time is mixed between focus and unrelated work.'
        : 'A large share of active time is drifting away from the goal.';
  return `${goal} Best focus day: ${best.label} (${formatHoursMinutes(best.focusSeconds)}). ${cadence} ${alignment} Watch ${drift.label} for unrelated time.`;
}
