import { afterEach, describe, expect, it } from 'vitest';

import type { TimeSeriesBucket } from '../../bridge/dashboardTypes';
import { normalizeTimeSeries } from './dashboardLogic';
import { formatPercent, rangeFigures, rangeNarrative, rangeRowLabels, rangeRows, type RangeRow } from './rangeLogic';

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

const GOAL = 4 * 3600;

/** A day bucket with `active` active seconds, of which `unrelated` unrelated. */
function day(label: string, active: number, unrelated = 0): TimeSeriesBucket {
  const tracked = Math.max(active, 1);
  return {
    label,
    bucket_secs: 86400,
    tracked_ratio: tracked / 86400,
    active_ratio: active / tracked,
    green_ratio: active > 0 ? (active - unrelated) / active : 1,
    red_ratio: active > 0 ? unrelated / active : 0,
  };
}

const rowsOf = (buckets: TimeSeriesBucket[], period: 'weekly' | 'monthly' = 'weekly', goal = GOAL) =>
  rangeRows(normalizeTimeSeries(buckets), period, goal);

describe.each(['America/Los_Angeles', 'Asia/Seoul', 'Pacific/Honolulu'])('row labels in %s', (zone) => {
  it.each([
    ['2026-03-01', 'weekly', 'Sun, Mar 1', 'Sun'],
    ['2026-03-01', 'monthly', 'Sun, Mar 1', 'Mar 1'],
    [' 2026-12-31 ', 'monthly', 'Thu, Dec 31', 'Dec 31'],
    ['Week of spring', 'weekly', 'Week of spring', 'Week of s'],
    ['  padded label  ', 'monthly', '  padded label  ', 'padded la'],
    ['', 'weekly', 'Day 3', 'Day 3'],
  ] as const)('%j (%s) reads %j / %j', (label, period, long, short) => {
    process.env.TZ = zone;
    expect(rangeRowLabels(label, 3, period)).toEqual({ label: long, shortLabel: short });
  });
});

describe('range rows', () => {
  it('split each day into focus and unrelated active seconds', () => {
    const [row] = rowsOf([day('2026-03-02', 7200, 1800)]);
    expect(row.activeSeconds).toBeCloseTo(7200, 6);
    expect(row.focusSeconds).toBeCloseTo(5400, 6);
    expect(row.unrelatedSeconds).toBeCloseTo(1800, 6);
    expect(row.goalPercent).toBeCloseTo(37.5, 6);
  });

  it('count a day without captures as all focus', () => {
    const [row] = rowsOf([{ label: '2026-03-02', bucket_secs: 86400, tracked_ratio: 0.1, active_ratio: 0.5, green_ratio: 0, red_ratio: 0 }]);
    expect(row.focusSeconds).toBeCloseTo(4320, 6);
    expect(row.unrelatedSeconds).toBe(0);
  });

  it('give a goal percentage of 0 for a goal of 0', () => {
    expect(rowsOf([day('2026-03-02', 600)], 'weekly', 0)[0].goalPercent).toBe(0);
  });
});

describe('range figures', () => {
  const week = [
    day('2026-03-02', 3 * 3600, 600), // Mon
    day('2026-03-03', 60), // exactly 60 s: not an active day
    day('2026-03-04', 5 * 3600, 3600), // Wed: best, 4h focus
    day('2026-03-05', 0),
    day('2026-03-06', 5 * 3600, 3600), // Fri: ties Wed, the earlier wins
    day('2026-03-07', 61), // 61 s: active and the weakest
    day('2026-03-08', 0),
  ];

  it('take the totals from the answer and derive the rest from the rows', () => {
    const rows = rowsOf(week);
    const f = rangeFigures(rows, { working_seconds: 36000, active_seconds: 48000, performance_rate: 0.9 }, 'weekly', GOAL);
    expect(f.focusTotal).toBe(36000);
    expect(f.activeTotal).toBe(48000);
    expect(f.focusRate).toBeCloseTo(75, 6);
    expect(f.plannedFocus).toBe(7 * GOAL);
    expect(f.goalPercent).toBeCloseTo((36000 / (7 * GOAL)) * 100, 6);
    expect(f.averagePerDay).toBeCloseTo(36000 / 7, 6);
    expect(f.bestDay?.label).toBe('Wed, Mar 4');
    expect(f.weakestDay?.label).toBe('Sat, Mar 7');
    expect(f.goalDays).toBe(2); // Wed and Fri at exactly 100 %
    expect(f.barScale).toBeCloseTo(5 * 3600, 6);
  });

  it('sum the rows when the answer has no totals, and fall back to the rate without active time', () => {
    const rows = rowsOf([day('2026-03-02', 3600, 900)]);
    const f = rangeFigures(rows, {}, 'weekly', GOAL);
    expect(f.focusTotal).toBeCloseTo(2700, 6);
    expect(f.activeTotal).toBeCloseTo(3600, 6);
    const none = rangeFigures([], { active_seconds: 0, working_seconds: 0, performance_rate: 1.7 }, 'weekly', GOAL);
    expect(none.focusRate).toBe(100);
    expect(rangeFigures([], { performance_rate: 0.42 }, 'weekly', GOAL).focusRate).toBeCloseTo(42, 6);
  });

  it('do not clamp a rate measured from active time', () => {
    expect(rangeFigures([], { working_seconds: 300, active_seconds: 200 }, 'weekly', GOAL).focusRate).toBe(150);
  });

  it.each([
    ['weekly', 7],
    ['monthly', 30],
  ] as const)('plan %s without rows as %i days', (period, days) => {
    const f = rangeFigures([], {}, period, GOAL);
    expect(f.plannedFocus).toBe(days * GOAL);
    expect(f.averagePerDay).toBe(0);
    expect(f.bestDay).toBeNull();
    expect(f.weakestDay).toBeNull();
    expect(f.goalDays).toBe(0);
    expect(f.barScale).toBe(GOAL);
  });

  it('scale bars to the largest day when it exceeds the goal', () => {
    const rows = rowsOf([day('2026-03-02', 6 * 3600, 3600)]);
    expect(rangeFigures(rows, {}, 'weekly', GOAL).barScale).toBeCloseTo(6 * 3600, 6);
  });

  it.each([
    [45.5, '46%'],
    [-3, '0%'],
    [150.2, '150%'],
    [Number.NaN, '0%'],
  ])('formatPercent(%d) is %s', (v, text) => {
    expect(formatPercent(v)).toBe(text);
  });
});

describe('rangeNarrative', () => {
  const narrative = (rows: RangeRow[], goalPercent: number, focusRate: number, period: 'weekly' | 'monthly' = 'weekly') =>
    rangeNarrative({ period, rows, goalPercent, focusRate });

  it.each([
    ['weekly', 'Keep tracking during the week to surface range-level focus patterns.'],
    ['monthly', 'Keep tracking during the month to surface range-level focus patterns.'],
  ] as const)('without active days (%s)', (period, text) => {
    expect(narrative(rowsOf([day('2026-03-02', 60)]), 0, 0, period)).toBe(text);
    expect(narrative([], 0, 0, period)).toBe(text);
  });

  it('names the best day, the cadence, the goal, the alignment and the most unrelated day', () => {
    const rows = rowsOf([day('2026-03-02', 2 * 3600, 600), day('2026-03-03', 4 * 3600 + 600, 3000), day('2026-03-04', 600, 0)]);
    expect(narrative(rows, 72, 50)).toBe(
      'You are close to the range goal. Best focus day: Tue, Mar 3 (3h 20m). Focus is concentrated in fewer days, so planning one protected block earlier may help. Active time is mixed between focus and unrelated work. Watch Tue, Mar 3 for unrelated time.',
    );
  });

  it('counts a steady cadence when half the active days (rounded up) reach 70 % of the goal', () => {
    // Three active days, two at 70 % or more: ceil(3 / 2) = 2.
    const rows = rowsOf([day('2026-03-02', 0.7 * GOAL), day('2026-03-03', 0.8 * GOAL), day('2026-03-04', 120)]);
    expect(narrative(rows, 100, 70)).toBe(
      'You are ahead of the range goal. Best focus day: Tue, Mar 3 (3h 12m). Your focused days are showing a steady cadence. Most active time is aligned with your goal. Watch Mon, Mar 2 for unrelated time.',
    );
  });

  it('names the first active day when no day has unrelated time, and a large drift below 45', () => {
    const rows = rowsOf([day('2026-03-02', 30), day('2026-03-03', 600), day('2026-03-04', 900)]);
    expect(narrative(rows, 10, 44)).toBe(
      'There is still a meaningful gap to the range goal. Best focus day: Wed, Mar 4 (0h 15m). Focus is concentrated in fewer days, so planning one protected block earlier may help. A large share of active time is drifting away from the goal. Watch Tue, Mar 3 for unrelated time.',
    );
  });
});
