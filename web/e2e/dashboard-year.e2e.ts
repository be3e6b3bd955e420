// Render time on the benchmarks' synthetic year laid out as a home whose
// last day is today: from navigation (or from choosing the period) to the
// first render that shows a dashboard answer, for a day, 7 and 30 days.
// Printed, never asserted (the goal for the day is 500 ms).
import { rmSync } from 'node:fs';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';

import { commandAvailable, middayZone, writeYearHome } from './fixture';
import { freshDir, openPage, startHarness, type Harness, type PageSession } from './harness';

const zone = middayZone();
const dir = freshDir('pellmarsh-e2e-year-');
let h: Harness;
let s: PageSession | undefined;
let ready = false;

beforeAll(async () => {
  // The day's load needs the window-activity and session commands: ask an empty home first.
  const probe = await startHarness();
  ready =
    (await commandAvailable(probe, 'get_tracking_sessions', { period: 'daily', dayShift: 0 })) &&
    (await commandAvailable(probe, 'get_window_activities', { period: 'daily', dayShift: 0, limit: 1 }));
  await probe.stop();
  if (!ready) return;
  const home = writeYearHome(dir, zone); // about a minute: 700,000 captures
  h = await startHarness({ home, env: { TZ: zone } });
}, 300_000);

afterAll(async () => {
  await s?.close();
  await h?.stop();
  rmSync(dir, { recursive: true, force: true });
});

/** Milliseconds from `since` (a mark's name, or navigation when null) to the answer mark of `period`. */
async function answerTime(page: Page, period: string, since: string | null): Promise<number> {
  const mark = `dashboard-answer:${period}`;
  await page.waitForFunction((m) => performance.getEntriesByName(m).length > 0, mark, { timeout: 120_000 });
  return page.evaluate(
    ([m, from]) => performance.getEntriesByName(m)[0].startTime - (from ? performance.getEntriesByName(from)[0].startTime : 0),
    [mark, since] as const,
  );
}

test('render time of a dashboard answer on a year of data', async (ctx) => {
  if (!ready) ctx.skip();
  // How long each command took (request start to the answer's end), to tell the backend's share.
  const answered: string[] = [];
  s = await openPage(h, {
    timezoneId: zone,
    locale: 'en-US',
    beforeLoad: async (page) => {
      page.on('requestfinished', (r) => {
        if (!r.url().endsWith('/invoke')) return;
        const body = r.postDataJSON() as { cmd?: string; args?: { period?: string } };
        if (!['get_dashboard_data', 'get_tracking_sessions', 'get_window_activities'].includes(String(body.cmd))) return;
        answered.push(`${body.cmd}(${body.args?.period ?? ''}) ${r.timing().responseEnd.toFixed(0)} ms`);
      });
    },
  });
  const { page } = s;
  const times: Record<string, number> = { day: await answerTime(page, 'daily', null) };
  // Where the day's time went: the page's own start (script loaded and run) before the first call.
  const boot = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
    return `document loaded ${nav.domContentLoadedEventEnd.toFixed(0)} ms`;
  });
  for (const [period, name] of [
    ['weekly', '7 days'],
    ['monthly', '30 days'],
  ] as const) {
    // The choice is marked in the page, then made, so both times are the page's own.
    await page.evaluate((p) => {
      performance.mark(`select:${p}`);
      const button = [...document.querySelectorAll('[aria-label="Period"] button')].find((b) => b.textContent === p);
      (button as HTMLButtonElement).click();
    }, period);
    times[name] = await answerTime(page, period, `select:${period}`);
  }
  const text = Object.entries(times)
    .map(([k, v]) => `${k} ${v.toFixed(0)} ms`)
    .join(', ');
  console.log(`dashboard answer rendered on the synthetic year: ${text} (goal for the day: 500 ms)`);
  console.log(`commands on the synthetic year: ${answered.join(', ')}; ${boot}`);
}, 300_000);
