import { afterEach, describe, expect, it, vi } from 'vitest';

import type { TimeSeriesBucket, WindowActivityItem } from '../../bridge/dashboardTypes';
import {
  appGlyphHue,
  appGlyphLetter,
  dashboardFingerprint,
  extractReportDigest,
  goalSecondsOf,
  groupActivitiesByApp,
  hourlyFocusSeconds,
  KEEP_TRACKING_INSIGHT,
  longDayLabel,
  normalizeTimeSeries,
  relativeTime,
  ruleBasedInsight,
  type AppGroup,
} from './dashboardLogic';

const savedTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedTz;
});

/** Runs with the local zone and the clock pinned. */
function at(zone: string, instant: string) {
  process.env.TZ = zone;
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(instant));
}

describe('normalizeTimeSeries', () => {
  it.each<[string, TimeSeriesBucket, Partial<ReturnType<typeof normalizeTimeSeries>[number]>]>([
    ['given length', { label: '03-01 10:05', bucket_secs: 300 }, { bucketSecs: 300 }],
    ['bare date without length', { label: ' 2026-03-01 ' }, { bucketSecs: 86400 }],
    ['time label without length', { label: '03-01 10:05' }, { bucketSecs: 300 }],
    ['zero length', { label: '2026-03-01', bucket_secs: 0 }, { bucketSecs: 86400 }],
    ['fractional length stays at least 1', { label: 'x', bucket_secs: 0.25 }, { bucketSecs: 1 }],
    ['ratios clamped', { tracked_ratio: 1.4, untracked_ratio: -0.2, active_ratio: 0.5 }, { trackedPct: 1, untrackedPct: 0, activePct: 0.5 }],
    ['green and red at least 0, not capped', { green_ratio: 2, red_ratio: -1 }, { greenPct: 2, redPct: 0 }],
    ['absent ratios are 0', {}, { trackedPct: 0, untrackedPct: 0, activePct: 0, greenPct: 0, redPct: 0, isCurrent: false }],
    ['current bar', { current_bar: true }, { isCurrent: true }],
  ])('%s', (_name, bucket, expected) => {
    const [b] = normalizeTimeSeries([bucket]);
    expect(b).toMatchObject({ ...bucket, ...expected });
  });

  it('gives no buckets for an absent list', () => {
    expect(normalizeTimeSeries(undefined)).toEqual([]);
    expect(normalizeTimeSeries(null)).toEqual([]);
  });
});

describe('groupActivitiesByApp', () => {
  const row = (app: string | undefined, category: string | undefined, active_seconds: number | undefined): WindowActivityItem => ({
    app,
    category,
    active_seconds,
  });

  it.each<[string, WindowActivityItem[], AppGroup[]]>([
    [
      'page rule: unclear, empty and unknown count as related; lower case compared',
      [
        row('Code', 'relevant', 100),
        row('Code', 'unclear', 50),
        row('Code', '', 5),
        row('Code', 'something', 5),
        row('Code', 'NOT_RELEVANT', 30),
        row('Code', 'Distracted', 10),
      ],
      [{ app: 'Code', relatedSeconds: 160, unrelatedSeconds: 40 }],
    ],
    [
      'names trimmed, empty or absent is Unknown; negative or absent seconds count 0',
      [row('  Mail ', 'relevant', 10), row('', 'relevant', 7), row(undefined, 'relevant', 3), row('Mail', 'relevant', -5), row('Mail', 'relevant', undefined)],
      [
        { app: 'Mail', relatedSeconds: 10, unrelatedSeconds: 0 },
        { app: 'Unknown', relatedSeconds: 10, unrelatedSeconds: 0 },
      ],
    ],
    [
      'largest total first, equal totals keep their first-seen order, zero totals dropped',
      [row('A', 'relevant', 10), row('B', 'not_relevant', 30), row('C', 'relevant', 10), row('D', 'relevant', 0), row('E', 'relevant', 20), row('E', 'distracted', 10)],
      [
        { app: 'B', relatedSeconds: 0, unrelatedSeconds: 30 },
        { app: 'E', relatedSeconds: 20, unrelatedSeconds: 10 },
        { app: 'A', relatedSeconds: 10, unrelatedSeconds: 0 },
        { app: 'C', relatedSeconds: 10, unrelatedSeconds: 0 },
      ],
    ],
    ['no rows', [], []],
  ])('%s', (_name, rows, expected) => {
    expect(groupActivitiesByApp(rows)).toEqual(expected);
  });
});

describe('hourlyFocusSeconds', () => {
  const bucket = (label: string, over: TimeSeriesBucket = {}) =>
    normalizeTimeSeries([{ label, bucket_secs: 300, tracked_ratio: 1, active_ratio: 0.5, green_ratio: 1, red_ratio: 0, ...over }])[0];

  it.each<[string, ReturnType<typeof bucket>[], Record<number, number>]>([
    ['the hour comes from the " H:MM" ending', [bucket('03-01 09:05')], { 9: 150 }],
    ['a one-digit hour and trailing blanks', [bucket('03-01 7:30  ')], { 7: 150 }],
    ['green and red split the active time', [bucket('03-01 14:00', { green_ratio: 0.75, red_ratio: 0.25 })], { 14: 112.5 }],
    ['no captures: the whole active time counts', [bucket('03-01 14:00', { green_ratio: 0, red_ratio: 0 })], { 14: 150 }],
    ['two buckets of one hour add up', [bucket('03-01 23:00'), bucket('03-01 23:55')], { 23: 300 }],
    ['an hour outside 0-23 is skipped', [bucket('03-01 24:00'), bucket('03-01 99:00')], {}],
    ['a label without a time is skipped', [bucket('2026-03-01'), bucket('10:00'), bucket('')], {}],
    ['tracked share scales the active share', [bucket('03-01 00:00', { tracked_ratio: 0.5, active_ratio: 0.5 })], { 0: 75 }],
  ])('%s', (_name, buckets, expected) => {
    const hours = hourlyFocusSeconds(buckets);
    expect(hours).toHaveLength(24);
    hours.forEach((v, h) => expect(v).toBeCloseTo(expected[h] ?? 0, 6));
  });
});

describe.each(['America/Los_Angeles', 'Asia/Seoul'])('day labels and relative times in %s', (zone) => {
  it('longDayLabel moves by calendar days', () => {
    // 2026-03-03 at local noon.
    at(zone, zone === 'Asia/Seoul' ? '2026-03-03T03:00:00Z' : '2026-03-03T20:00:00Z');
    expect(longDayLabel(0)).toBe('Tuesday, Mar 3, 2026');
    expect(longDayLabel(-2)).toBe('Sunday, Mar 1, 2026');
    expect(longDayLabel(-3)).toBe('Saturday, Feb 28, 2026');
  });

  it.each([
    ['90 s ago is 1 minute ago (-1.5 rounds to -1)', -90, '1 minute ago'],
    ['50 min ago', -50 * 60, '50 minutes ago'],
    ['30 h ago is yesterday', -30 * 3600, 'yesterday'],
    ['20 s ago', -20, '20 seconds ago'],
    ['now', 0, 'now'],
    ['in 3 hours', 3 * 3600, 'in 3 hours'],
    ['10 days ago is last week', -10 * 86400, 'last week'],
    ['400 days ago is last year', -400 * 86400, 'last year'],
  ])('relativeTime: %s', (_name, seconds, expected) => {
    at(zone, '2026-03-03T12:00:00Z');
    const now = Date.now();
    expect(relativeTime(new Date(now + seconds * 1000).toISOString(), now)).toBe(expected);
  });

  it('relativeTime shows unparsable text as it is', () => {
    expect(relativeTime('not a time')).toBe('not a time');
    expect(relativeTime('')).toBe('');
  });
});

describe('extractReportDigest', () => {
  const long = 'x'.repeat(150) + ' word trail and more words here';
  it.each<[string, string, { summary: string; highlights: string[] }]>([
    [
      'summary lines joined, highlights unmarked',
      '# Daily report\n\n## Summary\nFirst line.\r\n  Second line.  \n\n## Highlights\n- One\n* Two\n+   Three\n\n## Suggestions\n- Not taken',
      { summary: 'First line. Second line.', highlights: ['One', 'Two', 'Three'] },
    ],
    [
      'a numbered line ends the highlights',
      '## Key highlights\n- One\n1. Numbered\n- After',
      { summary: '', highlights: ['One'] },
    ],
    [
      'a stop line ends the highlights; (none) and empty items are skipped',
      '## Highlights\n- (none)\n-   \n- Kept\nCurrently building a thing\n- After',
      { summary: '', highlights: ['Kept'] },
    ],
    [
      'product names inside an item end the section',
      '## Highlights\n- Kept\n- Product names: secret\n- After',
      { summary: '', highlights: ['Kept'] },
    ],
    [
      'at most five items',
      '## Highlights\n- 1\n- 2\n- 3\n- 4\n- 5\n- 6',
      { summary: '', highlights: ['1', '2', '3', '4', '5'] },
    ],
    [
      'a long item is cut to 160 characters, trailing blanks removed, with an ellipsis',
      `## Highlights\n- ${long}`,
      { summary: '', highlights: [`${'x'.repeat(150)} word trai…`] },
    ],
    [
      'a digit marker without a blank is removed',
      '## Highlights\n2)Second',
      { summary: '', highlights: ['Second'] },
    ],
    ['summary lines are taken as written, stop words included', '## Summary\nCurrently building things.', { summary: 'Currently building things.', highlights: [] }],
    ['no sections', 'Plain text\n- item', { summary: '', highlights: [] }],
  ])('%s', (_name, markdown, expected) => {
    expect(extractReportDigest(markdown)).toEqual(expected);
  });

  it('cuts a highlight of 200 characters to its first 160 and an ellipsis', () => {
    const item = 'abcd '.repeat(40);
    const [h] = extractReportDigest(`## Highlights\n- ${item}`).highlights;
    expect(h).toBe(`${item.slice(0, 160).trimEnd()}…`);
  });
});

describe('ruleBasedInsight', () => {
  const flat = new Array<number>(24).fill(0);
  const hours = (spec: Record<number, number>) => flat.map((_, h) => spec[h] ?? 0);
  const base = { dayOffset: 0, focusActiveSeconds: 0, focusGoalPercent: 0, hourlyScores: flat, topRows: [] as AppGroup[] };

  it('describes a past day as a snapshot', () => {
    at('America/Los_Angeles', '2026-03-03T20:00:00Z');
    expect(ruleBasedInsight({ ...base, dayOffset: -2, focusActiveSeconds: 3 * 3600 + 5 * 60 })).toBe(
      'Snapshot for Sunday, Mar 1, 2026: 3h 5m of focused time logged for this day.',
    );
  });

  it.each<[string, Partial<typeof base>, string]>([
    ['no sentence', {}, KEEP_TRACKING_INSIGHT],
    ['goal reached at 100 %', { focusGoalPercent: 100, focusActiveSeconds: 1 }, "You've reached today's focus goal — strong consistency."],
    ['close at 70 %', { focusGoalPercent: 70, focusActiveSeconds: 1 }, "You're within striking distance of today's focus goal."],
    ['a gap below 70 %', { focusGoalPercent: 30, focusActiveSeconds: 10 }, "There's still room to close the gap on your daily focus goal."],
    ['no gap sentence without focus seconds', { focusGoalPercent: 30, focusActiveSeconds: 0 }, KEEP_TRACKING_INSIGHT],
    [
      'morning peak above 1.15 x afternoon',
      { hourlyScores: hours({ 9: 116, 14: 100 }) },
      'You were most focused in the morning — consider protecting that block for deep work.',
    ],
    ['morning peak at 1.14 x afternoon says nothing', { hourlyScores: hours({ 9: 114, 14: 100 }) }, KEEP_TRACKING_INSIGHT],
    [
      'afternoon peak above 1.15 x morning',
      { hourlyScores: hours({ 8: 50, 15: 100 }) },
      'Your afternoon saw the heaviest focus — good window to schedule demanding tasks.',
    ],
    [
      'evening peak (hours 18-5) above 1.1 x morning',
      { hourlyScores: hours({ 9: 50, 2: 30, 20: 30 }) },
      'Focus picked up later in the day; watch fatigue if this becomes a habit.',
    ],
    ['no time-of-day sentence at 60 s or less', { hourlyScores: hours({ 9: 60 }) }, KEEP_TRACKING_INSIGHT],
    [
      'the unrelated app above 300 s, named before "+"',
      {
        topRows: [
          { app: 'Code', relatedSeconds: 900, unrelatedSeconds: 0 },
          { app: 'Firefox+www.youtube.com', relatedSeconds: 100, unrelatedSeconds: 400 },
        ],
      },
      'Firefox contributed the most unrelated active time — worth a quick check-in on whether that was intentional.',
    ],
    [
      'an app at exactly 300 s unrelated says nothing',
      { topRows: [{ app: 'Games', relatedSeconds: 0, unrelatedSeconds: 300 }] },
      KEEP_TRACKING_INSIGHT,
    ],
    [
      'a name that starts with "+" is named whole',
      { topRows: [{ app: '+odd', relatedSeconds: 0, unrelatedSeconds: 301 }] },
      '+odd contributed the most unrelated active time — worth a quick check-in on whether that was intentional.',
    ],
    [
      'sentences joined by single blanks',
      { focusGoalPercent: 120, focusActiveSeconds: 9000, hourlyScores: hours({ 10: 5000, 13: 1000 }) },
      "You've reached today's focus goal — strong consistency. You were most focused in the morning — consider protecting that block for deep work.",
    ],
  ])('%s', (_name, over, expected) => {
    expect(ruleBasedInsight({ ...base, ...over })).toBe(expected);
  });
});

describe('app glyph', () => {
  it.each([
    ['Code', 'C'],
    ['firefox+www.youtube.com', 'F'],
    ['  safari +news', 'S'],
    ['+host', '+'],
    ['', '?'],
    ['   ', '?'],
    ['émail', 'É'],
  ])('%j shows %j', (app, letter) => {
    expect(appGlyphLetter(app)).toBe(letter);
  });

  it.each([
    // h = h * 31 + unit over UTF-16 units, unsigned 32-bit, then mod 360.
    ['', 0],
    ['A', 65],
    ['Code', 2105869 % 360],
    ['Firefox+www.youtube.com', 'Firefox+www.youtube.com'],
    ['😀', (55357 * 31 + 56832) % 360],
  ] as [string, number | string][])('hue of %j', (app, expected) => {
    let want = expected;
    if (typeof expected === 'string') {
      // Worked out with big integers, independent of the 32-bit arithmetic.
      let h = 0n;
      for (let i = 0; i < expected.length; i += 1) h = (h * 31n + BigInt(expected.charCodeAt(i))) % 2n ** 32n;
      want = Number(h % 360n);
    }
    expect(appGlyphHue(app)).toBe(want);
  });
});

describe('goalSecondsOf', () => {
  it.each([
    [{ daily_focus_goal_minutes: 240 }, 14400],
    [{}, 14400],
    [{ daily_focus_goal_minutes: 0 }, 60],
    [{ daily_focus_goal_minutes: 0.5 }, 60],
    [{ daily_focus_goal_minutes: 90 }, 5400],
  ])('%j gives %i', (dash, secs) => {
    expect(goalSecondsOf(dash)).toBe(secs);
  });
});

describe('dashboardFingerprint', () => {
  const asked = { period: 'daily', dayShift: 0, chartBucketSecs: 300, limit: 800 };
  const answer = { logs: [{ timestamp: '2026-03-03T11:00:00-08:00' }] };
  const rows: WindowActivityItem[] = [{ timestamp: '2026-03-03T11:00:00-08:00', window_title: 'main.cpp' }];
  const base = dashboardFingerprint('2026-03-03', asked, answer, rows);

  it.each([
    ['today', () => dashboardFingerprint('2026-03-04', asked, answer, rows)],
    ['period', () => dashboardFingerprint('2026-03-03', { ...asked, period: 'weekly' }, answer, rows)],
    ['day shift', () => dashboardFingerprint('2026-03-03', { ...asked, dayShift: -1 }, answer, rows)],
    ['chart bucket', () => dashboardFingerprint('2026-03-03', { ...asked, chartBucketSecs: 86400 }, answer, rows)],
    ['row limit', () => dashboardFingerprint('2026-03-03', { ...asked, limit: 10 }, answer, rows)],
    ['newest capture', () => dashboardFingerprint('2026-03-03', asked, { logs: [{ timestamp: 'later' }] }, rows)],
    ['newest window row', () => dashboardFingerprint('2026-03-03', asked, answer, [{ ...rows[0], window_title: 'other' }])],
  ])('moves with the %s', (_what, other) => {
    expect(other()).not.toBe(base);
  });

  it('stays for the same question and the same newest rows', () => {
    expect(dashboardFingerprint('2026-03-03', { ...asked }, { ...answer, working_seconds: 99 }, [...rows])).toBe(base);
  });
});
