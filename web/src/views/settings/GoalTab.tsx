import { useCallback, useEffect, useState, type FormEvent } from 'react';

import { invoke } from '../../bridge';
import type { AppSettings, ScreenCacheStats } from '../../bridge/types';
import { Modal } from '../../components/Modal';
import { ToggleSwitch } from '../../components/ToggleSwitch';
import {
  captionClass,
  cardClass,
  inputClass,
  primaryButtonClass,
  secondaryButtonClass,
} from '../../lib/classNames';
import { formatBytes } from '../../lib/format';
import { useMountedRef } from '../../lib/hooks';
import { saveAppSettingsFields } from './saveAppSettings';
import { goalMinutesFromHours } from './settingsLogic';

interface GoalForm {
  goal: string;
  interval: string;
  retention: string;
  hours: string;
  storeScreenshots: boolean;
}

const INITIAL: AppSettings = {
  goal: 'Focused work and study',
  interval_secs: 15,
  cache_ttl_minutes: 15,
  daily_focus_goal_minutes: 240,
  store_screenshots: true,
};

const formOf = (s: AppSettings): GoalForm => ({
  goal: String(s.goal ?? ''),
  interval: String(s.interval_secs ?? ''),
  retention: String(s.cache_ttl_minutes ?? 15),
  hours: String(Number(s.daily_focus_goal_minutes ?? 240) / 60),
  storeScreenshots: s.store_screenshots !== false,
});

const files = (n: number) => `${n} ${n === 1 ? 'file' : 'files'}`;

export function GoalTab() {
  const [loaded, setLoaded] = useState<AppSettings>(INITIAL);
  const [form, setForm] = useState<GoalForm>(formOf(INITIAL));
  const [folder, setFolder] = useState('');
  const [cache, setCache] = useState<ScreenCacheStats | null>(null);
  const [status, setStatus] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [clearing, setClearing] = useState(false);
  const mounted = useMountedRef();

  const loadCache = useCallback(() => {
    invoke<ScreenCacheStats>('get_screen_cache_stats').then(
      (stats) => {
        if (!mounted.current) return;
        setCache(stats ?? null);
        if (stats?.path) setFolder(stats.path);
      },
      () => {
        if (mounted.current) setCache(null);
      },
    );
  }, [mounted]);

  useEffect(() => {
    invoke<AppSettings>('get_app_settings').then(
      (s) => {
        if (!mounted.current || !s) return;
        const next: AppSettings = {
          ...s,
          cache_ttl_minutes: s.cache_ttl_minutes === undefined ? 15 : Number(s.cache_ttl_minutes),
          daily_focus_goal_minutes: s.daily_focus_goal_minutes === undefined ? 240 : Number(s.daily_focus_goal_minutes),
          store_screenshots: s.store_screenshots !== false,
        };
        setLoaded(next);
        setForm(formOf(next));
      },
      () => {
        if (mounted.current) setStatus('Failed to load app settings');
      },
    );
    invoke<string>('get_screenshots_dir').then(
      (dir) => {
        if (mounted.current) setFolder((current) => current || (typeof dir === 'string' ? dir : ''));
      },
      () => {},
    );
    loadCache();
  }, [loadCache, mounted]);

  const minutes = goalMinutesFromHours(form.hours);

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    setStatus('Saving...');
    try {
      await saveAppSettingsFields(loaded, {
        goal: form.goal,
        interval_secs: Number(form.interval) || 0,
        cache_ttl_minutes: Number(form.retention) || 0,
        daily_focus_goal_minutes: minutes,
        store_screenshots: form.storeScreenshots,
      });
      if (!mounted.current) return;
      setStatus('Settings saved');
      loadCache();
    } catch {
      if (mounted.current) setStatus('Failed to save settings');
    }
  };

  const clearCache = async () => {
    setClearing(true);
    setStatus('Clearing screen cache...');
    try {
      const stats = await invoke<ScreenCacheStats>('clear_screen_cache');
      if (!mounted.current) return;
      setCache(stats ?? null);
      setDialogOpen(false);
      setStatus('Screen cache cleared');
    } catch {
      if (mounted.current) setStatus('Failed to clear screen cache');
    } finally {
      if (mounted.current) setClearing(false);
    }
  };

  const bytes = cache?.bytes ?? 0;
  const count = cache?.file_count ?? 0;

  return (
    <form className={cardClass} onSubmit={onSubmit}>
      <p className={captionClass}>Set your focus criteria, daily target, screenshot interval, and cache retention.</p>
      <div className="mt-4 flex flex-col gap-5 lg:flex-row">
        <label className="flex min-w-0 flex-1 flex-col gap-1.5">
          <span className="text-xs font-medium text-ink-secondary">Focus criteria</span>
          <textarea
            className={`${inputClass} min-h-40 flex-1 resize-y`}
            placeholder="Describe what counts as focused time (work, study, creative work, etc.)"
            value={form.goal}
            onChange={(e) => setForm({ ...form, goal: e.target.value })}
          />
        </label>
        <div className="flex w-full flex-col gap-4 lg:w-72">
          <div className="flex flex-col gap-1.5">
            <label htmlFor="daily-goal-hours" className="text-xs font-medium text-ink-secondary">
              Daily focus goal (hours)
            </label>
            <input
              id="daily-goal-hours"
              type="number"
              className={inputClass}
              min={0.25}
              max={16}
              step={0.25}
              required
              value={form.hours}
              onChange={(e) => setForm({ ...form, hours: e.target.value })}
            />
            <span className={captionClass}>
              {`Shown as progress toward today's target (${Math.round(minutes)} minutes).`}
            </span>
          </div>
          <label className="flex flex-col gap-1.5">
            <span className="text-xs font-medium text-ink-secondary">Screenshot interval (seconds)</span>
            <input
              type="number"
              className={inputClass}
              min={5}
              max={3600}
              step={1}
              value={form.interval}
              onChange={(e) => setForm({ ...form, interval: e.target.value })}
            />
          </label>
          <label className="flex flex-col gap-1.5">
            <span className="text-xs font-medium text-ink-secondary">Cache retention (minutes)</span>
            <input
              type="number"
              className={inputClass}
              min={1}
              max={240}
              step={1}
              value={form.retention}
              onChange={(e) => setForm({ ...form, retention: e.target.value })}
            />
          </label>
          <div className="flex flex-col gap-1.5">
            <div className="flex items-center justify-between gap-3">
              <label htmlFor="store-screenshots" className="text-xs font-medium text-ink-secondary">
                Store screenshots
              </label>
              <ToggleSwitch
                id="store-screenshots"
                checked={form.storeScreenshots}
                onChange={(on) => setForm({ ...form, storeScreenshots: on })}
              />
            </div>
            <p className={captionClass}>
              Save compressed JPEGs locally for the Performance log and AI logs. When off, captures still run but images
              are not kept on disk.
            </p>
            {folder ? (
              <button
                type="button"
                className="self-start text-left text-xs break-all text-accent hover:underline"
                onClick={() =>
                  invoke('open_screenshots_folder').catch(() => {
                    if (mounted.current) setStatus('Could not open screenshots folder');
                  })
                }
              >
                {`Open ${folder}`}
              </button>
            ) : null}
          </div>
          <div className="rounded-md bg-well p-3">
            <div className="flex items-center justify-between">
              <span className="text-xs font-medium text-ink-secondary">Screen cache</span>
              <span className="font-mono text-xs text-ink">{formatBytes(cache?.bytes)}</span>
            </div>
            <p className={`${captionClass} mt-1`}>{`${files(count)} stored for screenshots and AI review.`}</p>
            <button
              type="button"
              className={`${secondaryButtonClass} mt-2 bg-panel`}
              disabled={clearing || !bytes}
              onClick={() => setDialogOpen(true)}
            >
              Clear cache
            </button>
          </div>
        </div>
      </div>
      <div className="mt-5 flex items-center gap-3">
        <button type="submit" className={primaryButtonClass}>
          Save Settings
        </button>
        <span className={captionClass} role="status">
          {status}
        </span>
      </div>
      {dialogOpen ? (
        <Modal labelledBy="clear-cache-title" blur onBackdrop={() => !clearing && setDialogOpen(false)}>
          <h2 id="clear-cache-title" className="text-sm font-semibold text-ink">
            Clear screen cache?
          </h2>
          <p className="mt-2 text-xs text-ink-secondary">
            {`This permanently deletes ${formatBytes(cache?.bytes)} (${files(count)}) from the local screenshots folder. Performance log previews that rely on those images will no longer be available.`}
          </p>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" className={secondaryButtonClass} disabled={clearing} onClick={() => setDialogOpen(false)}>
              Cancel
            </button>
            <button
              type="button"
              className={`${primaryButtonClass} bg-danger hover:bg-danger-strong`}
              disabled={clearing}
              onClick={() => void clearCache()}
            >
              {clearing ? 'Clearing...' : 'Clear cache'}
            </button>
          </div>
        </Modal>
      ) : null}
    </form>
  );
}
