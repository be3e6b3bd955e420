const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local calendar date of today plus `dayOffset` days, as "YYYY-MM-DD". */
export function localDateKey(dayOffset = 0, now: Date = new Date()): string {
  // Calendar arithmetic on the local date: a day with a clock change is still one day.
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + dayOffset, 12);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/** Seconds as "2h 5m" (negative or missing counts as 0). */
export function formatHoursMinutes(seconds: number | null | undefined): string {
  const s = Math.max(0, Number.isFinite(seconds) ? (seconds as number) : 0);
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** The chart bucket of a period: days for ranges, five minutes for a day. */
export function chartBucketSecsFor(period: string): number {
  return period === 'weekly' || period === 'monthly' ? 86400 : 300;
}

/** A byte count as "512 B", "1.50 KB", "12.3 MB". */
export function formatBytes(bytes: number | null | undefined): string {
  const n = typeof bytes === 'number' ? bytes : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 || unit === 0 ? 0 : value >= 10 ? 1 : 2;
  return `${value.toFixed(decimals)} ${units[unit]}`;
}
