// The Reports view against the real backend and loopback fakes: generating
// (late, failing, a double click), leaving and coming back, the PDF (pages
// checked with poppler's pdfinfo, pictures with pdftoppm), sharing, the
// clipboard, opening, deleting and a weekly report after a daily one.
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';

import type { Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { weekStartOf } from '../src/lib/reportDates';
import {
  AI_FAILURE_TEXT,
  recordingOpen,
  startAiProxy,
  startShareService,
  type FakeAiProxy,
  type FakeServer,
  type RecordingOpen,
} from './fakes';
import { addLongReport, commandAvailable, daysBefore, middayZone, writeFixtureHome, type FixtureFigures } from './fixture';
import { freshDir, openPage, pageFaults, screenshotDir, shot, startHarness, type Harness, type PageSession } from './harness';

const zone = middayZone();
const home = freshDir('pellmarsh-e2e-reports-');
let figures: FixtureFigures;
let h: Harness;
let s: PageSession;
let ai: FakeAiProxy;
let share: FakeServer;
let opener: RecordingOpen;
let longTitle = '';
const asked: string[] = [];
// What the backend offers: generation (list and generate), the PDF file, sharing.
let ready = false;
let pdfReady = false;
let shareReady = false;

// Days of the fixture: today holds a short stored report, 1 and 2 days back
// have captures but no report, 3 days back gets a long stored report.
const day = (back: number) => daysBefore(figures.today, back);

beforeAll(async () => {
  process.env.TZ = zone;
  figures = writeFixtureHome(home, zone);
  longTitle = addLongReport(home, zone, day(3));
  ai = await startAiProxy();
  share = await startShareService();
  opener = recordingOpen();
  h = await startHarness({
    home,
    env: {
      TZ: zone,
      PELLMARSH_API_BASE_URL: ai.url,
      PELLMARSH_API_SECRET: 'e2e-secret',
      PELLMARSH_SHARE_BASE_URL: share.url,
      PATH: `${opener.binDir}:${process.env.PATH ?? ''}`,
    },
  });
  ready =
    (await commandAvailable(h, 'list_reports')) && (await commandAvailable(h, 'generate_daily_report', { day: 'not a day' }));
  pdfReady = ready && (await commandAvailable(h, 'save_report_pdf', { fileName: 'x.pdf', base64Data: '!' }));
  shareReady = ready && (await commandAvailable(h, 'share_report', { reportId: -1 }));
  s = await openPage(h, { timezoneId: zone, locale: 'en-US' });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.url });
  s.page.on('request', (r: Request) => {
    if (r.url().endsWith('/invoke')) asked.push(String((r.postDataJSON() as { cmd?: string }).cmd));
  });
}, 120_000);

afterAll(async () => {
  await s?.close();
  await h?.stop();
  await ai?.close();
  await share?.close();
  rmSync(home, { recursive: true, force: true });
  if (opener) rmSync(opener.binDir, { recursive: true, force: true });
});

const count = (cmd: string) => asked.filter((c) => c === cmd).length;

async function openView(page: Page, name: 'Reports' | 'Settings' | 'Dashboard') {
  await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name }).click();
  await page.getByRole('heading', { name, level: name === 'Dashboard' ? 2 : 1 }).waitFor();
}

async function choose(page: Page, tab: 'Daily' | 'Weekly', key: string) {
  await page.getByRole('group', { name: 'Report type' }).getByRole('button', { name: tab }).click();
  await page.locator(`button[data-key="${key}"]`).click();
}

/** The path of the notice "PDF saved to {path}" after a click on "Download PDF". */
async function downloadPdf(page: Page): Promise<{ file: string; ms: number }> {
  const started = Date.now();
  await page.getByRole('button', { name: 'Download PDF' }).click();
  const notice = page.getByTestId('report-notice').filter({ hasText: 'PDF saved to ' });
  await notice.waitFor({ timeout: 60_000 });
  const ms = Date.now() - started;
  const text = (await notice.textContent()) ?? '';
  return { file: text.replace(/^PDF saved to /, ''), ms };
}

function pdfInfo(file: string): { pages: number; size: string } {
  const out = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  return { pages: Number(/^Pages:\s+(\d+)/m.exec(out)?.[1]), size: /^Page size:\s+(.*)$/m.exec(out)?.[1] ?? '' };
}

function pdfPictures(file: string, name: string) {
  execFileSync('pdftoppm', ['-png', '-r', '60', file, path.join(screenshotDir, name)]);
}

describe('the Reports view', () => {
  test('a late generation goes on while Settings is shown; a double click asks once', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await openView(page, 'Reports');
    await choose(page, 'Daily', day(1));
    await page.getByTestId('report-empty').getByText('No daily report yet').waitFor();
    await shot(page, 'reports-empty-light');
    ai.delayMs = 4000;
    const before = ai.bodies.length;
    await page.getByRole('button', { name: 'Generate daily report' }).dblclick();
    await page.getByTestId('report-generating').getByText('Generating daily report…').waitFor();
    await shot(page, 'reports-generating-light');
    await openView(page, 'Settings');
    await openView(page, 'Reports');
    const pane = page.getByTestId('report-pane');
    await pane.getByText('A focused stretch on the parser rewrite', { exact: false }).first().waitFor({ timeout: 60_000 });
    ai.delayMs = 0;
    expect(ai.bodies.length - before).toBe(1);
    expect(count('generate_daily_report')).toBe(1);
    await pane.locator('.report-focus-hero').getByText('Working time').waitFor();
    await pane.locator('.report-focus-pie').waitFor();
    await pane.getByRole('heading', { name: 'Highlights', level: 2 }).waitFor();
    await pane.getByText('Finished the parser refactoring').waitFor();
    await pane.getByTestId('report-footer').getByText('model fake-report-model', { exact: false }).waitFor();
    await page.locator(`button[data-key="${day(1)}"] svg`).waitFor(); // the entry's report icon
    await page.waitForTimeout(1600); // the donut's animation
    await shot(page, 'reports-daily-light');
    expect(await pageFaults(s)).toEqual([]);
  });

  test("a 502 of the AI service shows the backend's text in the empty pane", async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await choose(page, 'Daily', day(2));
    ai.mode = 'fail';
    await page.getByRole('button', { name: 'Generate daily report' }).click();
    const empty = page.getByTestId('report-empty');
    await empty.getByText(AI_FAILURE_TEXT, { exact: true }).waitFor({ timeout: 60_000 });
    await shot(page, 'reports-failed-light');
    ai.mode = 'ok';
    // "Generate" clears the failure and tries again.
    await page.getByRole('button', { name: 'Generate daily report' }).click();
    await page.getByTestId('report-pane').getByText('A focused stretch on the parser rewrite', { exact: false }).first().waitFor({ timeout: 60_000 });
    expect(await page.getByText(AI_FAILURE_TEXT).count()).toBe(0);
  });

  test('Download PDF saves an A4 file: one page for a short report, several for a long one, and reveals it', async (ctx) => {
    if (!pdfReady) ctx.skip();
    const { page } = s;
    await choose(page, 'Daily', figures.today);
    await page.getByTestId('report-pane').getByText('A steady morning on the parser rewrite', { exact: false }).first().waitFor();
    const short = await downloadPdf(page);
    expect(path.basename(short.file)).toBe(`pellmarsh-daily-report-${figures.today}.pdf`);
    expect(existsSync(short.file)).toBe(true);
    const shortInfo = pdfInfo(short.file);
    expect(shortInfo.pages).toBe(1);
    expect(shortInfo.size).toMatch(/A4/);
    pdfPictures(short.file, 'report-pdf-short');

    await choose(page, 'Daily', day(3));
    await page.getByTestId('report-pane').getByRole('heading', { name: longTitle, level: 1 }).waitFor();
    const long = await downloadPdf(page);
    const longInfo = pdfInfo(long.file);
    expect(longInfo.pages).toBeGreaterThan(1);
    expect(longInfo.size).toMatch(/A4/);
    pdfPictures(long.file, 'report-pdf-long');
    console.log(`PDF export (click to saved notice): short report ${short.ms} ms, long report ${long.ms} ms, ${longInfo.pages} pages`);

    const revealed = opener.calls().filter((args) => args.includes('-R'));
    expect(revealed.map((args) => args[args.length - 1])).toEqual(expect.arrayContaining([short.file, long.file]));
    await shot(page, 'reports-pdf-saved-light');
    expect(await pageFaults(s)).toEqual([]);
  });

  test('Share publishes once, shows and copies the link; Copy and Open work; sharing again makes no request', async (ctx) => {
    if (!shareReady) ctx.skip();
    const { page } = s;
    await choose(page, 'Daily', day(1));
    const pane = page.getByTestId('report-pane');
    await pane.getByRole('button', { name: 'Share' }).click();
    await page.getByTestId('report-notice').getByText('Report published. Share link copied to clipboard.').waitFor();
    expect(share.bodies).toHaveLength(1);
    const body = share.bodies[0] as Record<string, unknown>;
    expect(body.reportType).toBe('daily');
    expect(body.periodStart).toBe(day(1));
    expect(String(body.markdown)).toContain('A focused stretch on the parser rewrite');
    const link = `${share.url}/r/r1`;
    const row = pane.getByTestId('public-link');
    await row.getByText(link, { exact: true }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(link);

    await page.evaluate(() => navigator.clipboard.writeText('something else'));
    await row.getByRole('button', { name: 'Copy' }).click();
    await row.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(link);

    await row.getByRole('button', { name: 'Open' }).click();
    await expect.poll(() => opener.calls().some((args) => args.includes(link))).toBe(true);

    await pane.getByRole('button', { name: 'Copy share link' }).click();
    await page.getByTestId('report-notice').getByText('Report published. Share link copied to clipboard.').waitFor();
    expect(share.bodies).toHaveLength(1);
    await shot(page, 'reports-shared-light');
  });

  test('Delete asks first, then the pane offers generating the same day again', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    await choose(page, 'Daily', day(1));
    let question = '';
    page.once('dialog', (d) => {
      question = d.message();
      void d.accept();
    });
    await page.getByTestId('report-pane').getByRole('button', { name: 'Delete' }).click();
    await page.getByTestId('report-notice').getByText('Report deleted.').waitFor();
    expect(question).toBe('Delete this report? A previously shared link will keep working.');
    await page.getByTestId('report-empty').getByText('No daily report yet').waitFor();
    await page.getByRole('button', { name: 'Generate daily report' }).click();
    await page.getByTestId('report-pane').getByText('A focused stretch on the parser rewrite', { exact: false }).first().waitFor({ timeout: 60_000 });
  });

  test('a weekly report after a daily one', async (ctx) => {
    if (!ready) ctx.skip();
    const { page } = s;
    const monday = weekStartOf(day(1));
    await choose(page, 'Weekly', monday);
    await page.getByTestId('report-empty').getByText('Weekly reports need at least one daily report in the week.').waitFor();
    await page.getByRole('button', { name: 'Generate weekly report' }).click();
    const pane = page.getByTestId('report-pane');
    await pane.getByText('A focused stretch on the parser rewrite', { exact: false }).first().waitFor({ timeout: 60_000 });
    await pane.getByTestId('report-footer').getByText(' – ', { exact: false }).waitFor();
    await page.waitForTimeout(1600);
    await shot(page, 'reports-weekly-light');
    expect(await pageFaults(s)).toEqual([]);
  });

  test('every pane in the dark scheme', async (ctx) => {
    if (!ready) ctx.skip();
    const d = await openPage(h, { colorScheme: 'dark', timezoneId: zone, locale: 'en-US' });
    try {
      const { page } = d;
      await openView(page, 'Reports');
      await choose(page, 'Daily', day(3));
      await page.getByTestId('report-pane').getByRole('heading', { name: longTitle, level: 1 }).waitFor();
      await page.waitForTimeout(1600);
      await shot(page, 'reports-daily-dark');
      await choose(page, 'Daily', day(5));
      await page.getByTestId('report-empty').waitFor();
      await shot(page, 'reports-empty-dark');
      ai.delayMs = 5000;
      await page.getByRole('button', { name: 'Generate daily report' }).click();
      await page.getByTestId('report-generating').waitFor();
      await shot(page, 'reports-generating-dark');
      await page.getByTestId('report-pane').waitFor({ timeout: 60_000 });
      ai.delayMs = 0;
      await choose(page, 'Weekly', weekStartOf(day(1)));
      await page.getByTestId('report-pane').waitFor();
      await page.waitForTimeout(1600);
      await shot(page, 'reports-weekly-dark');
      expect(await pageFaults(d)).toEqual([]);
    } finally {
      await d.close();
    }
  });
});
