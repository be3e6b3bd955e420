import { useEffect, useState, type FormEvent } from 'react';

import { invoke } from '../../bridge';
import type { AppSettings } from '../../bridge/types';
import { SelectBox } from '../../components/SelectBox';
import { ToggleSwitch } from '../../components/ToggleSwitch';
import { captionClass, cardClass, primaryButtonClass } from '../../lib/classNames';
import { useMountedRef } from '../../lib/hooks';
import { saveAppSettingsFields } from './saveAppSettings';
import { REPORT_LANGUAGES } from './settingsLogic';

export function ReportTab() {
  const [loaded, setLoaded] = useState<AppSettings | null>(null);
  const [language, setLanguage] = useState('auto');
  const [includeRate, setIncludeRate] = useState(false);
  const [status, setStatus] = useState('');
  const [failed, setFailed] = useState(false);
  const mounted = useMountedRef();

  useEffect(() => {
    invoke<AppSettings>('get_app_settings').then(
      (s) => {
        if (!mounted.current || !s) return;
        setLoaded(s);
        setLanguage(s.report_language || 'auto');
        setIncludeRate(Boolean(s.include_focus_rate));
      },
      () => {
        if (mounted.current) setFailed(true);
      },
    );
  }, [mounted]);

  if (!loaded) {
    return (
      <div className={cardClass}>
        <p className={captionClass}>{failed ? 'Failed to load report settings' : 'Loading report settings…'}</p>
      </div>
    );
  }

  const onSubmit = async (e: FormEvent) => {
    e.preventDefault();
    setStatus('Saving...');
    try {
      await saveAppSettingsFields(loaded, { report_language: language || 'auto', include_focus_rate: includeRate });
      if (mounted.current) setStatus('Report settings saved');
    } catch {
      if (mounted.current) setStatus('Failed to save report settings');
    }
  };

  return (
    <form className={cardClass} onSubmit={onSubmit}>
      <p className={captionClass}>Configure language and metrics for AI-generated daily and weekly reports.</p>
      <div className="mt-4 flex max-w-xl flex-col gap-5">
        <div className="flex flex-col gap-1.5">
          <label htmlFor="report-language" className="text-xs font-medium text-ink-secondary">
            Reporting language
          </label>
          <SelectBox
            id="report-language"
            value={language}
            placeholder="Select language"
            options={REPORT_LANGUAGES.map((l) => ({ value: l.id, label: l.label }))}
            onChange={setLanguage}
          />
          <span className={captionClass}>
            Used for summary, activity details, and highlights. “Same as goal” follows your focus-criteria language.
          </span>
        </div>
        <div className="flex flex-col gap-1.5">
          <div className="flex items-center justify-between gap-3">
            <label htmlFor="include-focus-rate" className="text-xs font-medium text-ink-secondary">
              Include focus/unfocus rate
            </label>
            <ToggleSwitch id="include-focus-rate" checked={includeRate} onChange={setIncludeRate} />
          </div>
          <span className={captionClass}>
            When off, reports stay focused-only: no on-desk time, focus rate, or unfocus percentages. Default is off.
          </span>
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
    </form>
  );
}
