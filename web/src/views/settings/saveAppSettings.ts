import { invoke } from '../../bridge';
import type { AppSettings } from '../../bridge/types';
import { withNumericKeys } from './settingsLogic';

/**
 * Saves one tab's fields over the settings as they are now: the file is read
 * again just before saving, so a window resize or a tray choice made while
 * the tab was open is kept. When that read fails the tab's loaded object is
 * the base.
 */
export async function saveAppSettingsFields(loaded: AppSettings, fields: Partial<AppSettings>): Promise<void> {
  let base = loaded;
  try {
    const fresh = await invoke<AppSettings>('get_app_settings');
    if (fresh && typeof fresh === 'object') base = fresh;
  } catch {
    // keep the loaded object
  }
  await invoke('save_app_settings', { payload: withNumericKeys({ ...base, ...fields } as AppSettings) });
}
