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
