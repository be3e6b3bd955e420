// The Performance view's row rules.
import type { DashboardLogRow } from '../../bridge/dashboardTypes';
import { num } from '../dashboard/dashboardLogic';

export type LogCategory = 'focus' | 'unrelated' | 'unclear';

/**
 * A screen record's badge: the exact (case-sensitive) category decides for
 * the four known ones; any other is decided by the score: 50 or more focus,
 * above 0 unrelated, else unclear.
 */
export function logCategory(row: Pick<DashboardLogRow, 'category' | 'relevance_score'>): LogCategory {
  const c = row.category;
  if (c === 'relevant' || c === 'productive') return 'focus';
  if (c === 'not_relevant' || c === 'distracted') return 'unrelated';
  const score = num(row.relevance_score);
  if (score >= 50) return 'focus';
  if (score > 0) return 'unrelated';
  return 'unclear';
}

/** "46%": a rate of 0-1 as a whole percentage, clamped. */
export function focusRateText(rate: unknown): string {
  return `${Math.round(Math.min(1, Math.max(0, num(rate))) * 100)}%`;
}

export const SCREEN_RECORDS_STEP = 20;

/** A local "HH:MM:SS" of an instant; "-" when empty, the text itself when unparsable. */
export function localClockTime(timestamp: string | undefined): string {
  if (!timestamp) return '-';
  const t = new Date(timestamp);
  if (Number.isNaN(t.getTime())) return timestamp;
  return t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

/** A localised date and time of an instant; "-" when empty, the text itself when unparsable. */
export function localDateTime(timestamp: string | undefined): string {
  if (!timestamp) return '-';
  const t = new Date(timestamp);
  if (Number.isNaN(t.getTime())) return timestamp;
  return t.toLocaleString();
}
