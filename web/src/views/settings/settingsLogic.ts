// The Settings view's rules that do not need the page: the model catalogue,
// AI settings normalisation, the capture log's token split and cost, and the
// seven-day cost bars.
import type { AiSettings, AppSettings, SelfProviderModels } from '../../bridge/types';

export const PROVIDERS = ['grok', 'openai', 'anthropic'] as const;
export type Provider = (typeof PROVIDERS)[number];

export interface ModelChoice {
  id: string;
  label: string;
  hint?: string;
}

export const PROVIDER_LABELS: Record<Provider, string> = { grok: 'Grok', openai: 'OpenAI', anthropic: 'Anthropic' };

// The first model of each provider is its default.
export const MODEL_CATALOGUE: Record<Provider, ModelChoice[]> = {
  grok: [
    { id: 'grok-4-1-fast-non-reasoning', label: 'Grok 4.1 fast (default, optimized)' },
    {
      id: 'grok-3-mini',
      label: 'Grok 3 Mini',
      hint: 'Alias to a lighter Grok tier on xAI; verify availability in your account.',
    },
  ],
  openai: [
    { id: 'gpt-4o-mini', label: 'GPT-4o mini (default, optimized)' },
    { id: 'gpt-4o', label: 'GPT-4o', hint: 'Higher cost than mini; not recommended for continuous capture.' },
  ],
  anthropic: [
    { id: 'claude-haiku-4-5', label: 'Claude Haiku 4.5 (default, optimized)' },
    { id: 'claude-sonnet-4-20250514', label: 'Claude Sonnet 4', hint: 'Higher cost; not recommended for this app.' },
  ],
};

export const defaultModel = (p: Provider) => MODEL_CATALOGUE[p][0].id;
export const inCatalogue = (p: Provider, model: unknown) => MODEL_CATALOGUE[p].some((m) => m.id === model);

export const DEFAULT_SELF_MODELS: SelfProviderModels = {
  grok: defaultModel('grok'),
  openai: defaultModel('openai'),
  anthropic: defaultModel('anthropic'),
};

/** The provider whose models are shown: the form's when known, else Grok. */
export function effectiveProvider(provider: unknown): Provider {
  return (PROVIDERS as readonly unknown[]).includes(provider) ? (provider as Provider) : 'grok';
}

/** Catalogue defaults under the object's models, each unknown model replaced by its provider's default. */
export function normalizeAiSettings(settings: Partial<AiSettings>): AiSettings {
  const models: SelfProviderModels = { ...DEFAULT_SELF_MODELS, ...(settings.self_models ?? {}) };
  for (const p of PROVIDERS) {
    if (!inCatalogue(p, models[p])) models[p] = defaultModel(p);
  }
  return {
    ...settings,
    mode: settings.mode ?? 'internal',
    provider: settings.provider ?? 'grok',
    self_api_key: settings.self_api_key ?? '',
    self_models: models,
  } as AiSettings;
}

export const REPORT_LANGUAGES: { id: string; label: string }[] = [
  { id: 'auto', label: 'Same as goal' },
  { id: 'en', label: 'English' },
  { id: 'ko', label: 'Korean' },
  { id: 'ja', label: 'Japanese' },
  { id: 'zh', label: 'Chinese (Simplified)' },
  { id: 'zh-tw', label: 'Chinese (Traditional)' },
  { id: 'es', label: 'Spanish' },
  { id: 'fr', label: 'French' },
  { id: 'de', label: 'German' },
  { id: 'pt', label: 'Portuguese' },
];

/** The numeric keys as numbers, as every settings save sends them. */
export function withNumericKeys(settings: AppSettings): AppSettings {
  return {
    ...settings,
    interval_secs: Number(settings.interval_secs) || 0,
    cache_ttl_minutes: settings.cache_ttl_minutes === undefined ? 15 : Number(settings.cache_ttl_minutes) || 0,
    daily_focus_goal_minutes:
      settings.daily_focus_goal_minutes === undefined ? 240 : Number(settings.daily_focus_goal_minutes) || 0,
  };
}

/** Minutes of a daily goal typed in hours: round(max(0, h) × 60). */
export function goalMinutesFromHours(hoursText: string): number {
  const h = Number(hoursText);
  return Math.round(Math.max(0, Number.isFinite(h) ? h : 0) * 60);
}

// --- the capture log ---

export interface CaptureLogEntry {
  timestamp: string;
  status?: string;
  app?: string;
  screenshot_path?: string;
  provider?: string;
  model?: string;
  error?: string;
  estimated_tokens?: number;
  estimated_cost_usd?: number;
  estimated_prompt_tokens?: number;
  estimated_completion_tokens?: number;
  llm_input_prompt?: string;
  llm_output_raw?: string;
}

export interface CaptureLogSummary {
  total: number;
  success: number;
  error: number;
  total_estimated_tokens: number;
  total_estimated_cost_usd: number;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Input and output tokens of one entry. */
export function tokenSplit(e: CaptureLogEntry): { input: number; output: number } {
  if (finite(e.estimated_prompt_tokens) && finite(e.estimated_completion_tokens)) {
    return {
      input: Math.max(0, Math.floor(e.estimated_prompt_tokens)),
      output: Math.max(0, Math.floor(e.estimated_completion_tokens)),
    };
  }
  const t = finite(e.estimated_tokens) ? e.estimated_tokens : 0;
  if (t <= 0) return { input: 0, output: 0 };
  if (t <= 120) return { input: 0, output: Math.floor(t) };
  return { input: Math.floor(t - 120), output: 120 };
}

const grokRate = (p: number, c: number) => (Math.max(0, p) / 1_000_000) * 0.2 + (Math.max(0, c) / 1_000_000) * 0.5;

/** Estimated cost of one entry in US dollars. */
export function entryCost(e: CaptureLogEntry): number {
  if ((e.provider ?? '').toLowerCase() !== 'grok') return finite(e.estimated_cost_usd) ? e.estimated_cost_usd : 0;
  const p = e.estimated_prompt_tokens;
  const c = e.estimated_completion_tokens;
  if (finite(p) && finite(c) && !(p === 0 && c === 0)) return grokRate(p, c);
  const t = finite(e.estimated_tokens) ? e.estimated_tokens : 0;
  if (t > 0 && (e.status ?? '').toLowerCase() === 'success') return t <= 120 ? grokRate(0, t) : grokRate(t - 120, 120);
  return 0;
}

export interface DayBar {
  start: Date;
  cost: number;
  heightShare: number;
  accent: boolean;
}

/** The last seven local days (oldest first) with their costs and bar heights. */
export function sevenDayBars(entries: CaptureLogEntry[], now: Date = new Date()): DayBar[] {
  const starts: Date[] = [];
  for (let i = 6; i >= 0; i--) starts.push(new Date(now.getFullYear(), now.getMonth(), now.getDate() - i));
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  const costs = starts.map(() => 0);
  for (const e of entries) {
    const t = Date.parse(e.timestamp);
    if (!Number.isFinite(t) || t < starts[0].getTime() || t >= end) continue;
    let day = 6;
    while (day > 0 && t < starts[day].getTime()) day -= 1;
    costs[day] += entryCost(e);
  }
  const divisor = Math.max(1, ...costs);
  return starts.map((start, i) => ({
    start,
    cost: costs[i],
    heightShare: costs[i] / divisor,
    accent: costs[i] > 0.35 * divisor,
  }));
}
