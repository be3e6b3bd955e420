import { afterEach, describe, expect, it, vi } from 'vitest';

import { entryCost, normalizeAiSettings, sevenDayBars, tokenSplit, type CaptureLogEntry } from './settingsLogic';

const entry = (over: Partial<CaptureLogEntry>): CaptureLogEntry => ({ timestamp: '2026-05-04T10:00:00Z', ...over });

describe('token split', () => {
  it.each([
    [{ estimated_prompt_tokens: 300.7, estimated_completion_tokens: 40.2 }, 300, 40],
    [{ estimated_prompt_tokens: -5, estimated_completion_tokens: 10 }, 0, 10],
    [{ estimated_prompt_tokens: 10, estimated_tokens: 500 }, 380, 120],
    [{ estimated_tokens: 100 }, 0, 100],
    [{ estimated_tokens: 120 }, 0, 120],
    [{ estimated_tokens: 121.9 }, 1, 120],
    [{ estimated_tokens: 0 }, 0, 0],
    [{}, 0, 0],
  ])('%o -> %i in, %i out', (over, input, output) => {
    expect(tokenSplit(entry(over))).toEqual({ input, output });
  });
});

describe('cost', () => {
  const rate = (p: number, c: number) => (p / 1e6) * 0.2 + (c / 1e6) * 0.5;
  it.each([
    [{ provider: 'grok', estimated_prompt_tokens: 0, estimated_completion_tokens: 0, estimated_tokens: 500, status: 'success' }, rate(380, 120)],
    [{ provider: 'Grok', estimated_prompt_tokens: 0, estimated_completion_tokens: 0, estimated_tokens: 500, status: 'error' }, 0],
    [{ provider: 'grok', estimated_tokens: 100, status: 'SUCCESS' }, rate(0, 100)],
    [{ provider: 'grok', estimated_prompt_tokens: 1000, estimated_completion_tokens: 50, status: 'error' }, rate(1000, 50)],
    [{ provider: 'openai', estimated_cost_usd: 0.0123 }, 0.0123],
    [{ provider: 'anthropic' }, 0],
  ])('%o', (over, cost) => {
    expect(entryCost(entry(over))).toBeCloseTo(cost, 12);
  });
});

describe('seven-day bars', () => {
  const savedTz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = savedTz;
  });

  it('puts entries into local days, scales by at least a dollar and accents days above 35 %', () => {
    process.env.TZ = 'Asia/Seoul';
    const now = new Date('2026-05-07T03:00:00Z'); // 12:00 on 7 May in Seoul
    const costly = (ts: string, usd: number) => entry({ timestamp: ts, provider: 'openai', estimated_cost_usd: usd });
    const bars = sevenDayBars(
      [
        costly('2026-05-06T15:30:00Z', 0.2), // 00:30 on 7 May local: today
        costly('2026-05-06T14:30:00Z', 0.5), // 23:30 on 6 May local
        costly('2026-04-30T15:00:00Z', 0.1), // 00:00 on 1 May local: the oldest day
        costly('2026-04-30T14:59:00Z', 9), // 30 April: outside
        costly('not a time', 9),
      ],
      now,
    );
    expect(bars.map((b) => b.start.getDate())).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(bars.map((b) => +b.cost.toFixed(4))).toEqual([0.1, 0, 0, 0, 0, 0.5, 0.2]);
    expect(bars[5].heightShare).toBeCloseTo(0.5);
    expect(bars.map((b) => b.accent)).toEqual([false, false, false, false, false, true, false]);

    const big = sevenDayBars([costly('2026-05-06T05:00:00Z', 4), costly('2026-05-05T05:00:00Z', 1)], now);
    expect(big[5].heightShare).toBe(1);
    expect(big[4].heightShare).toBeCloseTo(0.25);
    expect(big[4].accent).toBe(false);
  });

  it('counts nothing from an empty log', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-05-07T03:00:00Z'));
    expect(sevenDayBars([]).every((b) => b.cost === 0 && !b.accent)).toBe(true);
  });
});

describe('AI settings normalisation', () => {
  it('fills the catalogue defaults, replaces unknown models and keeps other keys', () => {
    expect(
      normalizeAiSettings({
        mode: 'self',
        provider: 'mistral',
        self_api_key: 'k',
        self_models: { grok: 'grok-3-mini', openai: 'gpt-5' } as never,
        extra: 1,
      }),
    ).toEqual({
      mode: 'self',
      provider: 'mistral',
      self_api_key: 'k',
      self_models: { grok: 'grok-3-mini', openai: 'gpt-4o-mini', anthropic: 'claude-haiku-4-5' },
      extra: 1,
    });
  });
});
