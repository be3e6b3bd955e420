// The Dashboard and Performance views on the fixture home: the figures of a
// day, 7 and 30 days against the fixture's plan, the popover, stepping days,
// the polls under a controlled clock, an empty home and a failing load.
import { rmSync } from 'node:fs';

import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { formatHoursMinutes } from '../src/lib/format';
import {
  addCapture,
  commandAvailable,
  dayOf,
  daysBefore,
  dropCaptures,
  middayZone,
  writeFixtureHome,
  type DayFigures,
  type FixtureFigures,
} from './fixture';
import { freshDir, openPage, pageFaults, shot, startHarness, type Harness, type PageSession } from './harness';

const zone = middayZone();
const home = freshDir('pellmarsh-e2e-fixture-');
let figures: FixtureFigures;
let h: Harness;
let s: PageSession;
const asked: string[] = [];
// The views need the window-activity and session commands; the insight needs the report list.
let ready = false;
let reportsReady = false;

beforeAll(async () => {
  process.env.TZ = zone; // labels computed here match the page's
  figures = writeFixtureHome(home, zone);
  h = await startHarness({ home, env: { TZ: zone } });
  const range = { period: 'daily', dayShift: 0 };
  ready =
    (await commandAvailable(h, 'get_tracking_sessions', range)) &&
    (await commandAvailable(h, 'get_window_activities', { ...range, limit: 1 }));
  reportsReady = await commandAvailable(h, 'list_reports');
  s = await openPage(h, {
    timezoneId: zone,
    locale: 'en-US',
    beforeLoad: (page) => page.clock.install(),
  });
  s.page.on('request', (r: Request) => {
    if (r.url().endsWith('/invoke')) asked.push(String((r.postDataJSON() as { cmd?: string }).cmd));
  });
});

afterAll(async () => {
  await s?.close();
  await h?.stop();
  rmSync(home, { recursive: true, force: true });
});

const views = (page: Page) => page.getByRole('navigation', { name: 'Views' });
const pct = (v: number) => `${Math.max(0, Math.round(v))}%`;
const shortDay = (key: string) => dayOf(key).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
const longDay = (key: string) =>
  dayOf(key).toLocaleDateString('en-US', { weekday: 'long', year: 'numeric', month: 'short', day: 'numeric' });

async function openView(page: Page, name: 'Dashboard' | 'Performance') {
  await views(page).getByRole('button', { name }).click();
  await page.getByRole('heading', { name, level: 2 }).waitFor();
}

async function selectPeriod(page: Page, period: 'daily' | 'weekly' | 'monthly') {
  await page.getByRole('group', { name: 'Period' }).getByRole('button', { name: period }).click();
}

describe('a day', () => {
  test('the header chip, gauge, focused time and hourly bars match the plan', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    const d = figures.daily;
    const goalSeconds = d.goal_minutes * 60;
    const goalPct = (d.working_seconds / goalSeconds) * 100;
    await page.getByTestId('gauge-percent').getByText(pct(goalPct)).waitFor();
    await page.getByTestId('today-figure').getByText(`${formatHoursMinutes(d.working_seconds)} (${pct(goalPct)})`).waitFor();
    const gauge = page.getByTestId('focus-gauge');
    await gauge.getByText(`${(d.working_seconds / 3600).toFixed(1)}h / ${(goalSeconds / 3600).toFixed(1)}h`).waitFor();
    const focused = page.getByTestId('focused-time');
    await focused.getByText('Today').waitFor();
    await focused.getByText(formatHoursMinutes(d.working_seconds)).waitFor();
    for (const [hour, secs] of Object.entries(d.hourly_focus_seconds)) {
      await focused.getByTitle(`${hour}:00 — ${secs} focus-sec`).waitFor();
    }
    await focused.getByTitle('13:00 — 0 focus-sec').waitFor();
  });

  test('both top lists follow the page rule; the popover shows the "unclear" row', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    const today = figures.windows.filter((w) => w.days_back === 0);
    const groups = groupByApp(today);
    const top = page.getByTestId('top-activities');
    const names = await top.getByTestId('app-item-focus').locator('span[title]').allTextContents();
    expect(names).toEqual(groups.slice(0, 4).map((g) => g.app));
    for (const g of groups.slice(0, 4)) await top.getByText(formatHoursMinutes(g.related + g.unrelated)).first().waitFor();

    const unrelated = page.getByTestId('top-unrelated');
    const bad = groups.filter((g) => g.unrelated > 0);
    expect(await unrelated.getByTestId('app-item-danger').locator('span[title]').allTextContents()).toEqual(bad.map((g) => g.app));
    const youtube = bad[0];
    // Only the "not_relevant" rows count here; the "unclear" row (score 20) is related by the page's rule.
    expect(youtube.unrelated).toBe(1500);
    await unrelated.getByText(formatHoursMinutes(youtube.unrelated)).waitFor();

    await unrelated.getByTestId('app-item-danger').first().hover();
    const popover = page.getByTestId('app-popover');
    await popover.getByText('Watching a compiler talk').waitFor();
    for (const w of today.filter((x) => x.app === youtube.app)) await popover.getByText(w.activity_label).waitFor();
    await shot(page, 'dashboard-popover-light');
    await page.mouse.move(5, 5);
    await popover.waitFor({ state: 'detached' });
  });

  test("the AI insight shows the day's report and the goal card the goal", async (ctx) => {
    if (!ready || !reportsReady) ctx.skip();
    const { page } = s;
    const insight = page.getByTestId('ai-insight');
    await insight.getByText('A steady morning on the parser rewrite', { exact: false }).waitFor();
    await insight.getByText('Finished the parser refactoring').waitFor();
    await insight.getByText('Time allocation').waitFor();
    expect(await insight.locator('.report-doc').count()).toBe(1);
    await page.getByTestId('goals-card').getByText(figures.goal.split('\n')[0], { exact: false }).waitFor();
  });

  test('the Performance view shows the tiles, 45 screen records by 20 and the sessions', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    const d = figures.daily;
    await openView(page, 'Performance');
    await page.getByTestId('dashboard-status').getByText('Showing daily activity').waitFor();
    await page.getByText(formatHoursMinutes(d.active_seconds), { exact: true }).first().waitFor();
    await page.getByText(pct((d.working_seconds / d.active_seconds) * 100), { exact: true }).waitFor();
    await page.getByText(`Bot risk score: ${pct(d.bot_risk_score * 100)}`).waitFor();

    await page.getByRole('tab', { name: 'Screen Records' }).click();
    const rows = page.getByTestId('screen-records').locator('tbody tr');
    expect(d.captures).toBe(45);
    await expect.poll(() => rows.count()).toBe(20);
    await page.getByRole('button', { name: `Show more (${d.captures - 20} remaining)` }).click();
    await expect.poll(() => rows.count()).toBe(40);
    await page.getByRole('button', { name: `Show more (${d.captures - 40} remaining)` }).click();
    await expect.poll(() => rows.count()).toBe(45);
    expect(await page.getByRole('button', { name: /Show more/ }).count()).toBe(0);

    await page.getByRole('tab', { name: 'Tracking time' }).click();
    const sessions = page.getByTestId('tracking-sessions').locator('tbody tr');
    await expect.poll(() => sessions.count()).toBe(d.sessions.length);
    for (const x of d.sessions) {
      await page.getByTestId('tracking-sessions').getByText(formatHoursMinutes(x.seconds)).first().waitFor();
      await page.getByTestId('tracking-sessions').getByText(x.source).waitFor();
    }
    expect(await pageFaults(s)).toEqual([]);
  });
});

interface Group {
  app: string;
  related: number;
  unrelated: number;
}

/** The page's rule: only "not_relevant" and "distracted" (any case) are unrelated. */
function groupByApp(rows: { app: string; category: string; active_seconds: number }[]): Group[] {
  const map = new Map<string, Group>();
  for (const r of rows) {
    const g = map.get(r.app) ?? { app: r.app, related: 0, unrelated: 0 };
    map.set(r.app, g);
    if (['not_relevant', 'distracted'].includes(r.category.toLowerCase())) g.unrelated += r.active_seconds;
    else g.related += r.active_seconds;
  }
  return [...map.values()].sort((a, b) => b.related + b.unrelated - (a.related + a.unrelated));
}

/** The range's figures from the plan: the days from `n - 1` back to today. */
function rangeOf(n: number) {
  const keys = Array.from({ length: n }, (_, i) => daysBefore(figures.today, n - 1 - i));
  const byDay = new Map(figures.days.map((x) => [x.day, x]));
  const rows: DayFigures[] = keys.map((k) => byDay.get(k) ?? { day: k, active_seconds: 0, focus_seconds: 0, unrelated_seconds: 0 });
  const goal = figures.daily.goal_minutes * 60;
  const focus = rows.reduce((a, r) => a + r.focus_seconds, 0);
  const active = rows.reduce((a, r) => a + r.active_seconds, 0);
  const activeDays = rows.filter((r) => r.active_seconds > 60);
  const best = activeDays.reduce((b, r) => (r.focus_seconds > b.focus_seconds ? r : b), activeDays[0]);
  const weakest = activeDays.reduce((b, r) => (r.focus_seconds < b.focus_seconds ? r : b), activeDays[0]);
  const drift = activeDays.reduce((b, r) => (r.unrelated_seconds > b.unrelated_seconds ? r : b), activeDays[0]);
  const windows = figures.windows.filter((w) => w.days_back < n);
  return { rows, goal, focus, active, best, weakest, drift, goalDays: rows.filter((r) => r.focus_seconds >= goal).length, windows };
}

describe.each([
  ['weekly', 7, 'This week'],
  ['monthly', 30, 'This month'],
] as const)('%s', (period, n, rangeTitle) => {
  test('the cards, rhythm, readout and top apps match the plan', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await openView(page, 'Dashboard');
    await selectPeriod(page, period);
    const r = rangeOf(n);
    const section = page.getByRole('region', { name: `${period} dashboard` });
    const cards = section.getByTestId('stat-card');
    await cards.nth(0).getByText(`${rangeTitle} focus`).waitFor();
    await cards.nth(0).getByText(formatHoursMinutes(r.focus), { exact: true }).waitFor();
    await cards.nth(0).getByText(`${pct((r.focus / (r.goal * n)) * 100)} of ${formatHoursMinutes(r.goal * n)} planned focus`).waitFor();
    await cards.nth(1).getByText(formatHoursMinutes(r.focus / n), { exact: true }).waitFor();
    await cards.nth(1).getByText(`${r.goalDays} ${r.goalDays === 1 ? 'day' : 'days'} reached the daily goal`).waitFor();
    await cards.nth(2).getByText(pct((r.focus / r.active) * 100), { exact: true }).waitFor();
    await cards.nth(2).getByText(`${formatHoursMinutes(r.active)} active time measured`).waitFor();
    await cards.nth(3).getByText(formatHoursMinutes(r.best.focus_seconds), { exact: true }).waitFor();
    await cards.nth(3).getByText(shortDay(r.best.day)).waitFor();

    expect(await section.getByTestId('rhythm-column').count()).toBe(n);
    const readout = section.getByTestId('range-readout');
    await readout.getByText(`${r.goalDays}/${n}`).waitFor();
    await readout.getByText(shortDay(r.weakest.day), { exact: true }).waitFor();
    const narrative = await readout.getByTestId('range-narrative').textContent();
    expect(narrative).toContain(`Best focus day: ${shortDay(r.best.day)} (${formatHoursMinutes(r.best.focus_seconds)}).`);
    expect(narrative).toContain(`Watch ${shortDay(r.drift.day)} for unrelated time.`);

    const groups = groupByApp(r.windows);
    const focusApps = groups.filter((g) => g.related > 0).sort((a, b) => b.related - a.related).slice(0, 4);
    const badApps = groups.filter((g) => g.unrelated > 0).sort((a, b) => b.unrelated - a.unrelated).slice(0, 4);
    expect(await section.getByTestId('top-focus-apps').locator('li span[title]').allTextContents()).toEqual(focusApps.map((g) => g.app));
    expect(await section.getByTestId('top-unrelated-apps').locator('li span[title]').allTextContents()).toEqual(badApps.map((g) => g.app));
    await shot(page, `dashboard-${period}-light`);
    expect(await pageFaults(s)).toEqual([]);
  });
});

describe('before the first answers', () => {
  test('each view shows its loading state, never its empty state, until its answer arrives', async (ctx) => {
    if (!ready || !reportsReady) ctx.skip();
    // The program's answers are held back, as while a large database is checked at start.
    const slow = new Set(['get_dashboard_data', 'list_reports', 'get_capture_logs']);
    const held: (() => Promise<void>)[] = [];
    let holding = true;
    const e = await openPage(h, {
      timezoneId: zone,
      locale: 'en-US',
      beforeLoad: async (page) => {
        await page.route('**/invoke', async (route) => {
          const cmd = String((route.request().postDataJSON() as { cmd?: string }).cmd);
          if (holding && slow.has(cmd)) held.push(() => route.continue());
          else await route.continue();
        });
      },
    });
    try {
      const { page } = e;
      const nav = views(page);
      const noneOf = async (texts: string[]) => {
        for (const text of texts) expect(await page.getByText(text, { exact: true }).count(), text).toBe(0);
      };
      await page.getByTestId('loading-state').getByText('Loading dashboard...').waitFor();
      await page.getByTestId('goals-card').waitFor({ state: 'detached' });
      await noneOf(['0h 0m', 'No per-app activity for this day yet.', 'No goals yet. Add focus criteria in Settings.']);
      await shot(page, 'dashboard-loading-light');
      await nav.getByRole('button', { name: 'Performance' }).click();
      await page.getByTestId('loading-state').getByText('Loading dashboard...').waitFor();
      await noneOf(['0h 0m', '0%', 'No per-app activity for this range.']);
      await shot(page, 'performance-loading-light');
      await nav.getByRole('button', { name: 'Reports' }).click();
      await page.getByTestId('loading-state').getByText('Loading reports…').waitFor();
      await noneOf(['No daily report yet', 'Generate daily report']);
      await shot(page, 'reports-loading-light');
      await nav.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'Logs' }).click();
      await page.getByTestId('logs-status').getByText('Loading logs...').waitFor();
      await noneOf(['No capture logs yet']);
      await shot(page, 'settings-logs-loading-light');

      holding = false;
      await Promise.all(held.splice(0).map((release) => release()));
      await page.getByTestId('logs-status').getByText(/^Loaded \d+ log entries$/).waitFor();
      await nav.getByRole('button', { name: 'Dashboard' }).click();
      const d = figures.daily;
      await page.getByTestId('focused-time').getByText(formatHoursMinutes(d.working_seconds), { exact: true }).waitFor();
      await page.getByTestId('ai-insight').getByText('Finished the parser refactoring').waitFor();
      expect(await page.getByTestId('loading-state').count()).toBe(0);
      expect(await pageFaults(e)).toEqual([]);
    } finally {
      await e.close();
    }
  });
});

describe('stepping and polling', () => {
  test('stepping back with ‹ shows yesterday; › is disabled at today', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await openView(page, 'Dashboard');
    await selectPeriod(page, 'daily');
    const next = page.getByRole('button', { name: 'Next day' });
    expect(await next.isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Previous day' }).click();
    const yesterday = figures.days.find((x) => x.day !== figures.today && dayOf(x.day).getTime() === dayOf(figures.today).getTime() - 86_400_000)!;
    await page.getByTestId('day-label').getByText(`Day of ${longDay(yesterday.day)}`).waitFor();
    await page.getByTestId('focused-time').getByText(formatHoursMinutes(yesterday.focus_seconds), { exact: true }).waitFor();
    expect(await next.isDisabled()).toBe(false);
    await next.click();
    await page.getByTestId('focused-time').getByText('Today').waitFor();
    expect(await next.isDisabled()).toBe(true);
  });

  test('a new capture shows after the next 15-s tick; nothing is asked while hidden', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await openView(page, 'Performance');
    await page.getByRole('tab', { name: 'Screen Records' }).click();
    await page.getByRole('button', { name: `Show more (${figures.daily.captures - 20} remaining)` }).waitFor();
    addCapture(home, zone);
    await page.clock.runFor(15_000);
    await page.getByRole('button', { name: `Show more (${figures.daily.captures + 1 - 20} remaining)` }).waitFor();

    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const before = asked.length;
    await page.clock.runFor(120_000);
    await page.waitForTimeout(500); // any request the ticks made is out by now
    const whileHidden = asked.slice(before).filter((c) => c === 'get_window_activities' || c === 'get_tracking_sessions');
    expect(whileHidden).toEqual([]);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await expect.poll(() => asked.slice(before).includes('get_tracking_sessions')).toBe(true);
  });

  test('a refresh of today centres the chart inside its strip and leaves the page where it was', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await openView(page, 'Performance');
    await page.getByRole('tab', { name: 'Screen Records' }).click();
    await page.getByRole('button', { name: /Show more/ }).click(); // a page taller than the window
    const strip = page.getByTestId('activity-chart');
    await strip.locator('[data-current]').waitFor();
    await strip.evaluate((el) => el.scrollTo({ left: 0 }));
    const main = page.locator('main');
    await main.evaluate((el) => el.scrollTo(0, 1e6));
    const pageTop = await main.evaluate((el) => el.scrollTop);
    expect(pageTop).toBeGreaterThan(0);

    // Showing the window again reloads the day and replaces the chart's buckets.
    const before = asked.length;
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await expect.poll(() => asked.slice(before).includes('get_window_activities')).toBe(true);
    await page.getByTestId('dashboard-status').getByText('Showing daily activity').waitFor();
    // The current column ends up in the middle of the strip's visible width ...
    const offCentre = () =>
      strip.evaluate((el) => {
        const col = el.querySelector('[data-current]')!.getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return Math.abs(col.left + col.width / 2 - (box.left + el.clientLeft + el.clientWidth / 2));
      });
    await expect.poll(offCentre, { timeout: 5_000 }).toBeLessThan(3);
    expect(await strip.evaluate((el) => el.scrollLeft)).toBeGreaterThan(0);
    // ... while the page stays where the reader left it.
    expect(await main.evaluate((el) => el.scrollTop)).toBe(pageTop);
    await shot(page, 'performance-refresh-scrolled-light');
  });

  test('a failing full load keeps the figures and says so', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    const d = figures.daily;
    dropCaptures(home, zone);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.getByTestId('dashboard-status').getByText('Failed to load focus logs').waitFor();
    await page.getByText(formatHoursMinutes(d.active_seconds), { exact: true }).first().waitFor();
    await shot(page, 'performance-load-failed-light');
    expect(await pageFaults(s)).toEqual([]);
  });
});

describe('an empty home', () => {
  test('shows the empty texts and the keep-tracking insight', async () => {
    const empty = await startHarness({ env: { TZ: zone } });
    const e = await openPage(empty, { timezoneId: zone, locale: 'en-US' });
    try {
      const { page } = e;
      await page.getByText('No per-app activity for this day yet.').waitFor();
      await page.getByText('No unrelated per-app activity for this day yet.').waitFor();
      await page.getByText('Keep tracking today to surface richer focus patterns and app-level insights.').waitFor();
      await page.getByTestId('gauge-percent').getByText('0%').waitFor();
      await selectPeriod(page, 'weekly');
      await page.getByText('No range data yet.').or(page.getByText('Keep tracking during the week to surface range-level focus patterns.')).first().waitFor();
      await page.getByText('Keep tracking during the week to surface range-level focus patterns.').waitFor();
      await openView(page, 'Performance');
      await selectPeriod(page, 'daily');
      await page.getByRole('tab', { name: 'Screen Records' }).click();
      await page.getByText('No logs for selected range').waitFor();
      await shot(page, 'performance-empty-light');
      expect(await pageFaults(e)).toEqual([]);
    } finally {
      await e.close();
      await empty.stop();
    }
  });
});
