// Screenshots of the Dashboard and Performance views on the fixture home:
// every period and tab, light and dark, at 1280 x 840 and 900 x 700, in
// build/screenshots/ (looked at by a person; the test checks only that each
// view rendered its answer and the page ran clean).
import { rmSync } from 'node:fs';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { commandAvailable, middayZone, writeFixtureHome } from './fixture';
import { freshDir, openPage, pageFaults, shot, startHarness, type Harness } from './harness';

const zone = middayZone();
const home = freshDir('pellmarsh-e2e-screens-');
let h: Harness;
let ready = false;

beforeAll(async () => {
  writeFixtureHome(home, zone);
  h = await startHarness({ home, env: { TZ: zone } });
  ready =
    (await commandAvailable(h, 'get_tracking_sessions', { period: 'daily', dayShift: 0 })) &&
    (await commandAvailable(h, 'get_window_activities', { period: 'daily', dayShift: 0, limit: 1 }));
});

afterAll(async () => {
  await h?.stop();
  rmSync(home, { recursive: true, force: true });
});

async function show(page: Page, view: 'Dashboard' | 'Performance', period: string) {
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: view }).click();
  await page.getByRole('heading', { name: view, level: 2 }).waitFor();
  await page.getByRole('group', { name: 'Period' }).getByRole('button', { name: period }).click();
}

/** Scrolls the view's pane to its end (the window's content scrolls there, not the page). */
const scrollToEnd = (page: Page) => page.evaluate(() => document.querySelector('main')?.scrollTo(0, 1e6));
const scrollToTop = (page: Page) => page.evaluate(() => document.querySelector('main')?.scrollTo(0, 0));

describe.each([
  ['light', 1280, 840],
  ['dark', 1280, 840],
  ['light', 900, 700],
  ['dark', 900, 700],
] as const)('%s at %i x %i', (scheme, width, height) => {
  test('every view, period and tab', async (ctx) => {
    if (!ready) ctx.skip();
    const s = await openPage(h, { colorScheme: scheme, width, height, timezoneId: zone, locale: 'en-US' });
    const tag = `${scheme}-${width}x${height}`;
    try {
      const { page } = s;
      await show(page, 'Dashboard', 'daily');
      await page.getByTestId('gauge-percent').getByText('36%').waitFor();
      await page.getByTestId('ai-insight').getByText('Time allocation').waitFor();
      await page.waitForTimeout(700); // the gauge's and the donut's animations
      await shot(page, `dashboard-daily-${tag}`);
      await scrollToEnd(page);
      await page.waitForTimeout(1600); // the donut's animation
      await shot(page, `dashboard-daily-end-${tag}`);
      for (const period of ['weekly', 'monthly']) {
        await scrollToTop(page);
        await show(page, 'Dashboard', period);
        await page.getByRole('region', { name: `${period} dashboard` }).getByTestId('rhythm-column').first().waitFor();
        await shot(page, `dashboard-${period}-${tag}`);
        await scrollToEnd(page);
        await shot(page, `dashboard-${period}-end-${tag}`);
      }
      await scrollToTop(page);
      await show(page, 'Performance', 'daily');
      await page.getByTestId('dashboard-status').getByText('Showing daily activity').waitFor();
      for (const tab of ['Statistic', 'Activities', 'Tracking time', 'Screen Records']) {
        await page.getByRole('tab', { name: tab }).click();
        await scrollToEnd(page);
        await shot(page, `performance-${tab.toLowerCase().replace(' ', '-')}-${tag}`);
      }
      await page.getByTestId('screen-records').locator('tbody tr').first().click();
      await page.getByRole('dialog', { name: 'Log details' }).waitFor();
      await shot(page, `performance-log-details-${tag}`);
      await page.getByRole('button', { name: 'Close' }).click();
      await scrollToTop(page);
      await shot(page, `performance-daily-${tag}`);
      for (const period of ['weekly', 'monthly']) {
        await show(page, 'Performance', period);
        await page.getByTestId('dashboard-status').getByText(`Showing ${period} activity`).waitFor();
        await shot(page, `performance-${period}-${tag}`);
      }
      expect(await pageFaults(s)).toEqual([]);
    } finally {
      await s.close();
    }
  });
});
