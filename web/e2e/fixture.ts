// The fixture home for the dashboard's end-to-end tests: written by
// build/pellmarsh-fixture through the program's own stores, in one time zone
// chosen so that the local time is near midday for the whole run.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { buildDir, type Harness } from './harness';

export const fixturePath = process.env.PELLMARSH_FIXTURE ?? path.join(buildDir, 'pellmarsh-fixture');

/** A fixed-offset zone in which it is now between 12:00 and 12:59 (no run crosses midnight). */
export function middayZone(now = new Date()): string {
  const offset = 12 - now.getUTCHours(); // -11 .. 12
  if (offset === 0) return 'Etc/UTC';
  // The sign of these names is inverted: Etc/GMT-3 is three hours east of UTC.
  return `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;
}

export interface DayFigures {
  day: string;
  active_seconds: number;
  focus_seconds: number;
  unrelated_seconds: number;
}

export interface WindowRow {
  days_back: number;
  app: string;
  window_title: string;
  category: string;
  relevance_score: number;
  activity_label: string;
  active_seconds: number;
}

/** The figures the fixture plan gives (see tests/fixtures/fixture_home.cpp). */
export interface FixtureFigures {
  today: string;
  goal: string;
  daily: {
    captures: number;
    unrelated_captures: number;
    active_seconds: number;
    working_seconds: number;
    goal_minutes: number;
    hourly_focus_seconds: Record<string, number>;
    bot_risk_score: number;
    sessions: { start: string; end: string; seconds: number; source: string }[];
  };
  days: DayFigures[];
  windows: WindowRow[];
}

function run(args: string[], zone: string): string {
  return execFileSync(fixturePath, args, { env: { ...process.env, TZ: zone }, encoding: 'utf8', maxBuffer: 1 << 24 }).trim();
}

/** Writes the fixture home into `home` (empty) for today in `zone`. */
export function writeFixtureHome(home: string, zone: string): FixtureFigures {
  return JSON.parse(run(['home', home], zone)) as FixtureFigures;
}

/** Lays out the synthetic year ending today under `dir`; gives its home folder. */
export function writeYearHome(dir: string, zone: string): string {
  return run(['year', dir], zone);
}

export function addCapture(home: string, zone: string): void {
  run(['add-capture', home], zone);
}

/** Stores a long daily report of `day` (several PDF pages); gives its title. */
export function addLongReport(home: string, zone: string, day: string): string {
  return run(['long-report', home, day], zone);
}

/** The local day `n` days before the day `key` ("YYYY-MM-DD"). */
export function daysBefore(key: string, n: number): string {
  const d = dayOf(key);
  d.setDate(d.getDate() - n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function dropCaptures(home: string, zone: string): void {
  run(['drop-captures', home], zone);
}

/** The local calendar day of a "YYYY-MM-DD" text, at noon. */
export function dayOf(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d, 12);
}

/** False while a command still answers "not available yet" (its subsystem has not joined). */
export async function commandAvailable(h: Harness, command: string, args: Record<string, unknown> = {}): Promise<boolean> {
  try {
    await h.invoke(command, args);
    return true;
  } catch (e) {
    return !String(e).includes('not available yet');
  }
}
