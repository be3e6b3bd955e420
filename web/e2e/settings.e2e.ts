import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import {
  freshDir,
  openPage,
  pageFaults,
  shot,
  startHarness,
  startSecretService,
  type Harness,
  type PageSession,
  type SecretService,
} from './harness';

const API_KEY = 'sk-e2e-7f3a9c';
const PROMPT = '<script>window.__injected = 1</script><img src=x onerror="window.__injected = 2">Classify this';

function writeCaptureLog(home: string) {
  const dir = path.join(home, '.tarnwick');
  mkdirSync(dir, { recursive: true });
  const line = {
    timestamp: new Date(Date.now() - 60_000).toISOString(),
    status: 'success',
    app: 'Editor',
    screenshot_path: '',
    ocr_char_count: 42,
    estimated_tokens: 500,
    estimated_cost_usd: 0,
    estimated_prompt_tokens: 0,
    estimated_completion_tokens: 0,
    provider: 'grok',
    model: 'grok-4-1-fast-non-reasoning',
    error: '',
    llm_input_prompt: PROMPT,
    llm_output_raw: '{"category":"relevant"}',
  };
  writeFileSync(path.join(dir, 'capture_logs.jsonl'), JSON.stringify(line) + '\n');
  mkdirSync(path.join(dir, 'screenshots'), { recursive: true });
  writeFileSync(path.join(dir, 'screenshots', 'shot-20260501-101010-000.jpg'), Buffer.alloc(3000, 7));
}

let home: string;
let h: Harness;
let s: PageSession;
let keys: SecretService;

beforeAll(async () => {
  home = freshDir('pellmarsh-e2e-settings-');
  writeCaptureLog(home);
  keys = await startSecretService();
  h = await startHarness({ home, env: keys.env });
  s = await openPage(h);
  await s.page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Settings' }).click();
});

afterAll(async () => {
  await s?.close();
  await h?.stop();
  await keys?.stop();
});

const settingsFile = () => JSON.parse(readFileSync(path.join(home, '.tarnwick_app_settings.json'), 'utf8'));

describe('Settings', () => {
  test('a Goal save writes a normalised settings file', async () => {
    const { page } = s;
    const goal = page.getByLabel('Focus criteria');
    await expect.poll(() => goal.inputValue()).toBe('Focused work and study');
    await goal.fill('  Write the thesis  ');
    await page.getByLabel('Screenshot interval (seconds)').fill('');
    await page.getByLabel('Daily focus goal (hours)').fill('1.5');
    await page.getByRole('button', { name: 'Save Settings' }).click();
    await page.getByText('Settings saved').waitFor();
    const saved = settingsFile();
    expect(saved.goal).toBe('Write the thesis');
    expect(saved.interval_secs).toBe(5);
    expect(saved.daily_focus_goal_minutes).toBe(90);
    await shot(page, 'settings-goal-light');
  });

  test('Clear cache empties the screenshots folder through its dialog', async () => {
    const { page } = s;
    await page.getByText('1 file stored for screenshots and AI review.').waitFor();
    await page.getByRole('button', { name: 'Clear cache' }).click();
    const dialog = page.getByRole('dialog', { name: 'Clear screen cache?' });
    await dialog.getByText('This permanently deletes 2.93 KB (1 file)', { exact: false }).waitFor();
    await shot(page, 'settings-clear-cache-light');
    await dialog.getByRole('button', { name: 'Clear cache' }).click();
    await page.getByText('Screen cache cleared').waitFor();
    await dialog.waitFor({ state: 'detached' });
    expect(existsSync(path.join(home, '.tarnwick', 'screenshots', 'shot-20260501-101010-000.jpg'))).toBe(false);
    expect(await page.getByRole('button', { name: 'Clear cache' }).isDisabled()).toBe(true);
  });

  test('a daily goal off its step keeps the form from being sent', async () => {
    const { page } = s;
    const before = readFileSync(path.join(home, '.tarnwick_app_settings.json'), 'utf8');
    await page.getByLabel('Daily focus goal (hours)').fill('1.3');
    await page.getByRole('button', { name: 'Save Settings' }).click();
    expect(await page.getByLabel('Daily focus goal (hours)').evaluate((el) => (el as HTMLInputElement).validity.stepMismatch)).toBe(true);
    expect(readFileSync(path.join(home, '.tarnwick_app_settings.json'), 'utf8')).toBe(before);
  });

  test('the AI Engine and Report tabs save through their select boxes', async () => {
    const { page } = s;
    await page.getByRole('tab', { name: 'AI Engine' }).click();
    await page.getByRole('button', { name: /My API key/ }).click();
    await page.locator('#ai-provider').click();
    await page.getByRole('option', { name: 'OpenAI' }).click();
    await expect.poll(() => page.getByLabel('LLM model for selected provider').textContent()).toContain('GPT-4o mini');
    await page.getByLabel('API key').fill(API_KEY);
    await shot(page, 'settings-ai-engine-light');
    await page.getByRole('button', { name: 'Save AI Engine Settings' }).click();
    const status = page.locator('form').getByRole('status');
    await expect.poll(() => status.textContent()).not.toBe('Saving...');
    expect(await status.textContent()).toBe('AI settings saved');
    // The settings file holds the choice but not the key; the key comes back from the keyring.
    const file = readFileSync(path.join(home, '.tarnwick_settings.json'), 'utf8');
    expect(JSON.parse(file)).toMatchObject({ mode: 'self', provider: 'openai' });
    expect(file).not.toContain(API_KEY);
    expect(await h.invoke('get_ai_settings')).toMatchObject({ mode: 'self', provider: 'openai', self_api_key: API_KEY });
    await page.getByRole('tab', { name: 'Goal' }).click();
    await page.getByRole('tab', { name: 'AI Engine' }).click(); // the tab loads afresh
    await expect.poll(() => page.getByLabel('API key').inputValue()).toBe(API_KEY);

    await page.getByRole('tab', { name: 'Report' }).click();
    await page.locator('#report-language').click();
    await page.getByRole('option', { name: 'German' }).click();
    await page.getByRole('switch').click();
    await page.getByRole('button', { name: 'Save Settings' }).click();
    await page.getByText('Report settings saved').waitFor();
    const saved = settingsFile();
    expect(saved.report_language).toBe('de');
    expect(saved.include_focus_rate).toBe(true);
    expect(saved.goal).toBe('Write the thesis'); // the Goal tab's save is kept
    await shot(page, 'settings-report-light');
  });

  test('the capture log shows model prompts as text', async () => {
    const { page } = s;
    await page.getByRole('tab', { name: 'Logs' }).click();
    await page.getByText('Loaded 1 log entries').waitFor();
    await page.getByRole('cell', { name: 'View' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(PROMPT).waitFor();
    expect(await dialog.locator('pre').first().textContent()).toBe(PROMPT);
    expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
    await shot(page, 'settings-logs-dialog-light');
    await dialog.getByRole('button', { name: 'Close' }).click();
    await shot(page, 'settings-logs-light');
    expect(await pageFaults(s)).toEqual([]);
  });
});

test('each Settings tab in the dark theme', async () => {
  const dark = await openPage(h, { colorScheme: 'dark' });
  try {
    const { page } = dark;
    expect(await page.evaluate(() => document.documentElement.className)).toContain('dark');
    await page.getByRole('navigation', { name: 'Views' }).getByRole('button', { name: 'Settings' }).click();
    for (const [tab, name] of [
      ['Goal', 'goal'],
      ['AI Engine', 'ai-engine'],
      ['Report', 'report'],
      ['Logs', 'logs'],
    ] as const) {
      await page.getByRole('tab', { name: tab }).click();
      await page.waitForTimeout(150); // let the tab's first answers paint
      await shot(page, `settings-${name}-dark`);
    }
    expect(await pageFaults(dark)).toEqual([]);
  } finally {
    await dark.close();
  }
});
