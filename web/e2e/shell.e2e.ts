import { afterAll, beforeAll, expect, test } from 'vitest';

import { openPage, pageFaults, shot, startHarness, type Harness, type PageSession } from './harness';

let h: Harness;
let s: PageSession;

beforeAll(async () => {
  h = await startHarness();
  s = await openPage(h);
});

afterAll(async () => {
  await s?.close();
  await h?.stop();
});

test('the shell renders with its four views and no page error', async () => {
  const { page } = s;
  await expect.poll(() => page.title()).toBe('Pellmarsh');
  const nav = page.getByRole('navigation', { name: 'Views' });
  for (const name of ['Dashboard', 'Performance', 'Reports', 'Settings']) {
    await nav.getByRole('button', { name }).waitFor();
  }
  expect(await page.evaluate(() => document.documentElement.className)).toContain('light');
  await shot(page, 'shell-dashboard-light');
  await nav.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Settings' }).waitFor();
  expect(await pageFaults(s)).toEqual([]);
});

test('forced events show the banners', async () => {
  const { page } = s;
  await h.emit('llm-classification-failed', { failed: true, transientError: false, message: '' });
  await page.getByText('AI classification failed').waitFor();
  await page.getByText('Pellmarsh received an empty response from the AI provider.', { exact: false }).waitFor();
  await h.emit('llm-classification-recovered', { failed: false, transientError: false, message: '' });
  await page.getByText('AI classification failed').waitFor({ state: 'detached' });

  await h.emit('screen-capture-permission-changed', {
    granted: false,
    settingsError: true,
    transientError: false,
    message: '',
  });
  await page.getByText('Tracking stopped — settings required').waitFor();
  await shot(page, 'shell-banner-light');
  expect(await pageFaults(s)).toEqual([]);
});

// Commands answered by subsystems that may not be built yet are skipped until they are.
async function available(command: string, args: Record<string, unknown> = {}): Promise<boolean> {
  try {
    await h.invoke(command, args);
    return true;
  } catch (e) {
    return !String(e).includes('not available yet');
  }
}

test("the header's chip reads 0h 0m (0%) on a fresh home", async (ctx) => {
  if (!(await available('get_dashboard_data', { period: 'daily', dayShift: 0, chartBucketSecs: 300 }))) ctx.skip();
  await s.page.getByTestId('today-figure').getByText('0h 0m (0%)').waitFor();
});

test('pause and resume flip the tracking status', async (ctx) => {
  if (!(await available('get_tracking_status'))) ctx.skip();
  const { page } = s;
  await page.getByRole('button', { name: 'Pause Tracking' }).click();
  await page.getByRole('button', { name: 'Resume Tracking' }).waitFor();
  expect((await h.invoke<{ is_tracking: boolean }>('get_tracking_status')).is_tracking).toBe(false);
  await shot(page, 'shell-paused-light');
  await page.getByRole('button', { name: 'Resume Tracking' }).click();
  await page.getByRole('button', { name: 'Pause Tracking' }).waitFor();
  expect((await h.invoke<{ is_tracking: boolean }>('get_tracking_status')).is_tracking).toBe(true);
});

test('the 5-second poll clears a permission banner the program no longer confirms', async (ctx) => {
  const status = await h.invoke<{ granted: boolean }>('get_screen_capture_permission_status').catch(() => null);
  if (!status?.granted) ctx.skip(); // capture needs a display here
  const { page } = s;
  await h.emit('screen-capture-permission-changed', { granted: false, settingsError: false, transientError: true, message: '' });
  await page.getByText('Tracking paused — display unavailable').waitFor();
  await page.getByText('Tracking paused — display unavailable').waitFor({ state: 'detached', timeout: 15_000 });
  expect(await pageFaults(s)).toEqual([]);
});
