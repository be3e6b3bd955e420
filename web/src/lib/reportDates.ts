// Date keys ("YYYY-MM-DD") on the local calendar: a key is read as local
// midnight, never through UTC, so a day is a day whatever the time zone.
import type { ReportDto } from '../bridge/types';
import { localDateKey } from './format';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local midnight of a date key, or null when the key is no date. */
export function parseDateKey(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(y, mo, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return null;
  return date;
}

export function dateKeyOf(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The key moved by n days (a key that is no date is returned unchanged). */
export function addDays(key: string, n: number): string {
  const d = parseDateKey(key);
  if (!d) return key;
  return dateKeyOf(new Date(d.getFullYear(), d.getMonth(), d.getDate() + n));
}

/** The Monday of the key's week (a key that is no date is returned unchanged). */
export function weekStartOf(key: string): string {
  const d = parseDateKey(key);
  if (!d) return key;
  return addDays(key, -((d.getDay() + 6) % 7));
}

const DAY_LIST_LENGTH = 90;
const WEEK_LIST_LENGTH = 26;

const newestFirst = (keys: Iterable<string>) => [...new Set(keys)].sort((a, b) => (a < b ? 1 : a > b ? -1 : 0));

/** Today and the 89 days before it, plus every daily report's day not after today; newest first. */
export function buildDayList(reports: readonly ReportDto[], today: string = localDateKey()): string[] {
  const keys: string[] = [];
  for (let i = 0; i < DAY_LIST_LENGTH; i += 1) keys.push(addDays(today, -i));
  for (const r of reports) if (r.report_type === 'daily' && r.period_start <= today) keys.push(r.period_start);
  return newestFirst(keys);
}

/** This week's Monday and the 25 before it, plus the weeks of weekly and daily reports; newest first. */
export function buildWeekList(reports: readonly ReportDto[], today: string = localDateKey()): string[] {
  const monday = weekStartOf(today);
  const keys: string[] = [];
  for (let i = 0; i < WEEK_LIST_LENGTH; i += 1) keys.push(addDays(monday, -7 * i));
  for (const r of reports) {
    if (r.report_type === 'weekly') keys.push(r.period_start);
    else if (r.report_type === 'daily') keys.push(weekStartOf(r.period_start));
  }
  return newestFirst(keys);
}

const monthDay: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };

/** "Today", "Yesterday" or the short weekday, month and day. */
export function dayLabel(key: string, today: string = localDateKey()): string {
  if (key === today) return 'Today';
  if (key === addDays(today, -1)) return 'Yesterday';
  const d = parseDateKey(key);
  return d ? d.toLocaleDateString(undefined, { weekday: 'short', ...monthDay }) : key;
}

/** "{Monday} – {Sunday}", after "This week · " for this week. */
export function weekLabel(monday: string, today: string = localDateKey()): string {
  const start = parseDateKey(monday);
  const end = parseDateKey(addDays(monday, 6));
  if (!start || !end) return monday;
  const range = `${start.toLocaleDateString(undefined, monthDay)} – ${end.toLocaleDateString(undefined, monthDay)}`;
  return monday === weekStartOf(today) ? `This week · ${range}` : range;
}
