import { afterEach, describe, expect, it, vi } from 'vitest';

import { chartBucketSecsFor, formatBytes, formatHoursMinutes, localDateKey } from './format';

describe('localDateKey', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  it.each([
    // zone, instant (UTC), offset, expected local date
    ['America/Los_Angeles', '2026-01-15T07:30:00Z', 0, '2026-01-14'],
    ['America/Los_Angeles', '2026-01-15T07:30:00Z', -6, '2026-01-08'],
    ['America/Los_Angeles', '2026-03-01T07:59:00Z', 1, '2026-03-01'],
    ['Asia/Seoul', '2026-01-14T15:30:00Z', 0, '2026-01-15'],
    ['Asia/Seoul', '2026-12-31T15:00:00Z', 0, '2027-01-01'],
    ['Asia/Seoul', '2026-01-14T14:59:00Z', -29, '2025-12-16'],
    // Berlin: clocks go forward on 2026-03-29 and back on 2026-10-25.
    ['Europe/Berlin', '2026-03-29T22:30:00Z', -1, '2026-03-29'], // 00:30 on the 30th
    ['Europe/Berlin', '2026-03-28T23:30:00Z', 0, '2026-03-29'], // 00:30 on the change day
    ['Europe/Berlin', '2026-03-28T23:30:00Z', 1, '2026-03-30'],
    ['Europe/Berlin', '2026-10-24T22:30:00Z', 1, '2026-10-26'], // 00:30 on the 25-hour day
    ['Europe/Berlin', '2026-10-25T22:30:00Z', -1, '2026-10-24'], // 23:30 on the change day, back a day
  ])('%s at %s with offset %i is %s', (zone, instant, offset, expected) => {
    process.env.TZ = zone;
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(instant));
    expect(localDateKey(offset)).toBe(expected);
  });

  it('defaults to today', () => {
    process.env.TZ = 'Asia/Seoul';
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-05-04T16:00:00Z'));
    expect(localDateKey()).toBe('2026-05-05');
  });
});

describe('formatHoursMinutes', () => {
  it.each([
    [0, '0h 0m'],
    [7500, '2h 5m'],
    [3599, '0h 59m'],
    [-40, '0h 0m'],
    [undefined, '0h 0m'],
    [Number.NaN, '0h 0m'],
    [90061, '25h 1m'],
  ])('%s seconds -> %s', (s, text) => {
    expect(formatHoursMinutes(s as number | undefined)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [undefined, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1536, '1.50 KB'],
    [12.3 * 1024 * 1024, '12.3 MB'],
    [150 * 1024, '150 KB'],
    [5 * 1024 ** 4, '5120 GB'],
  ])('%s -> %s', (n, text) => {
    expect(formatBytes(n as number | undefined)).toBe(text);
  });
});

describe('chartBucketSecsFor', () => {
  it.each([
    ['daily', 300],
    ['weekly', 86400],
    ['monthly', 86400],
    ['other', 300],
  ])('%s -> %i', (period, secs) => {
    expect(chartBucketSecsFor(period)).toBe(secs);
  });
});
