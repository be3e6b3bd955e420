import { useEffect, useState, type FormEvent } from 'react';

import { invoke } from '../../bridge';
import type { AiSettings } from '../../bridge/types';
import { SelectBox } from '../../components/SelectBox';
import { captionClass, cardClass, inputClass, joinClassNames, primaryButtonClass } from '../../lib/classNames';
import { useMountedRef } from '../../lib/hooks';
import {
  DEFAULT_SELF_MODELS,
  MODEL_CATALOGUE,
  PROVIDER_LABELS,
  PROVIDERS,
  defaultModel,
  effectiveProvider,
  inCatalogue,
  normalizeAiSettings,
  type Provider,
} from './settingsLogic';

const INITIAL: AiSettings = { mode: 'internal', provider: 'grok', self_api_key: '', self_models: { ...DEFAULT_SELF_MODELS } };

function ModeCard({
  selected,
  title,
  heading,
  text,
  onSelect,
}: {
  selected: boolean;
  title: string;
  heading: string;
  text: string;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={joinClassNames(
        'flex flex-1 flex-col gap-1 rounded-md border p-3.5 text-left transition outline-none',
        selected ? 'border-border-accent bg-accent/10' : 'border-border bg-panel hover:bg-well',
      )}
    >
      <span className="text-[11px] font-medium tracking-wide text-muted uppercase">{heading}</span>
      <span className={joinClassNames('text-sm font-semibold', selected ? 'text-accent' : 'text-ink')}>{title}</span>
      <span className="text-xs text-ink-secondary">{text}</span>
    </button>
  );
}

function Note({ heading, children }: { heading: string; children: string }) {
  return (
    <div className="rounded-md bg-well p-3">
      <p className="text-xs font-semibold text-ink-secondary">{heading}</p>
      <p className={`${captionClass} mt-1`}>{children}</p>
    </div>
  );
}

export function AiEngineTab() {
  const [form, setForm] = useState<AiSettings>(INITIAL);
  const [status, setStatus] = useState('');
  const [modelBoxKey, setModelBoxKey] = useState(0);
  const mounted = useMountedRef();

  useEffect(() => {
    invoke<AiSettings>('get_ai_settings').then(
      (s) => {
        if (mounted.current && s) setForm(normalizeAiSettings(s));
      },
      () => {
        if (mounted.current) setStatus('Failed to load AI settings');
      },
    );
  }, [mounted]);

  const provider = effectiveProvider(form.provider);
  const models = MODEL_CATALOGUE[provider];
  const chosen = models.find((m) => m.id === form.self_models?.[provider]);

  const setProvider = (p: string) => {
    const next = effectiveProvider(p);
    const keep = inCatalogue(next, form.self_models?.[next]);
    setForm({
      ...form,
      provider: next,
      self_models: { ...form.self_models, [next]: keep ? form.self_models[next] : defaultModel(next) },
    });
    setModelBoxKey((k) => k + 1); // the model box starts afresh
  };

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    setStatus('Saving...');
    const normalized = normalizeAiSettings(form);
    try {
      await invoke('save_ai_settings', {
        payload: {
          mode: normalized.mode,
          provider: normalized.provider,
          self_api_key: normalized.self_api_key,
          self_models: normalized.self_models,
        },
      });
      if (mounted.current) setStatus('AI settings saved');
    } catch {
      if (mounted.current) setStatus('Failed to save AI settings');
    }
  };

  return (
    <form className={cardClass} onSubmit={onSubmit}>
      <p className={captionClass}>Choose whether Pellmarsh uses its managed AI plan or your own provider API key.</p>
      <div className="mt-4 flex flex-col gap-3 sm:flex-row">
        <ModeCard
          selected={form.mode === 'internal'}
          title="Pellmarsh AI"
          heading="Managed by Pellmarsh"
          text="No API key needed. Includes a free allowance of captures each month; unlimited use is a small monthly subscription."
          onSelect={() => setForm({ ...form, mode: 'internal' })}
        />
        <ModeCard
          selected={form.mode === 'self'}
          title="My API key"
          heading="Billed by your provider"
          text="Uses your own provider account. Your provider may bill you for the tokens each capture uses."
          onSelect={() => setForm({ ...form, mode: 'self' })}
        />
      </div>
      <div className="mt-4 flex max-w-xl flex-col gap-4">
        {form.mode === 'self' ? (
          <>
            <Note heading="Cost guidance for your API key">
              With the default Grok model a typical day of captures costs a few cents, roughly a dollar or two a month.
              Avoid high-cost or reasoning models for continuous capture.
            </Note>
            <div className="flex flex-col gap-1.5">
              <label htmlFor="ai-provider" className="text-xs font-medium text-ink-secondary">
                Provider
              </label>
              <SelectBox
                id="ai-provider"
                value={PROVIDERS.includes(form.provider as Provider) ? form.provider : undefined}
                options={PROVIDERS.map((p) => ({ value: p, label: PROVIDER_LABELS[p] }))}
                onChange={setProvider}
              />
            </div>
            <label className="flex flex-col gap-1.5">
              <span className="text-xs font-medium text-ink-secondary">API key</span>
              <input
                type="password"
                className={inputClass}
                placeholder="Paste your API key"
                autoComplete="off"
                value={form.self_api_key ?? ''}
                onChange={(e) => setForm({ ...form, self_api_key: e.target.value })}
              />
              <span className={captionClass}>Stored locally; your provider bills usage for the model you pick below.</span>
            </label>
            <div className="flex flex-col gap-1.5">
              <span className="text-xs font-medium text-ink-secondary">Model</span>
              <SelectBox
                key={modelBoxKey}
                value={form.self_models?.[provider]}
                options={models.map((m) => ({ value: m.id, label: m.label }))}
                ariaLabel="LLM model for selected provider"
                placeholder="Select a model"
                onChange={(id) => setForm({ ...form, self_models: { ...form.self_models, [provider]: id } })}
              />
              {chosen?.hint ? <span className={captionClass}>{chosen.hint}</span> : null}
            </div>
          </>
        ) : (
          <Note heading="Pellmarsh AI pricing">
            The managed plan includes a free monthly allowance of classified captures; beyond it, unlimited use costs a
            small flat monthly fee.
          </Note>
        )}
      </div>
      <div className="mt-5 flex items-center gap-3">
        <button type="submit" className={primaryButtonClass}>
          Save AI Engine Settings
        </button>
        <span className={captionClass} role="status">
          {status}
        </span>
      </div>
    </form>
  );
}
