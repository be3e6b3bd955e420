import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { errorText, invoke } from '../bridge';
import { EVENTS, type DbHealth, type TrackingStatus } from '../bridge/types';
import { useMountedRef, useProgramEvent, useVisiblePoll } from '../lib/hooks';

export interface TrackingControlValue {
  tracking: boolean;
  resumeBlocked: boolean;
  trackingMessage: string;
  dbHealthWarning: string | null;
  toggleTracking: () => Promise<void>;
}

const TrackingControlContext = createContext<TrackingControlValue | null>(null);

export const STALLED_MESSAGE =
  'Warning: data collection has stopped responding. No activity is being recorded — restart Pellmarsh if this persists.';
export const BLOCKED_FALLBACK = 'Tracking is paused until settings are fixed.';
export const POLL_MS = 5000;

/** The status line for a tracking status: stalled, then blocked, then active or paused. */
export function trackingMessageFor(status: TrackingStatus): string {
  if (status.collector_stalled) return STALLED_MESSAGE;
  if (status.resume_blocked) return status.resume_blocked_reason || BLOCKED_FALLBACK;
  return status.is_tracking ? 'Tracking active' : 'Tracking paused';
}

export function dbHealthWarningFor(health: DbHealth): string | null {
  if (!health.repaired_this_session) return null;
  let text = 'Warning: the local data store was corrupted and has been automatically reset.';
  if (health.corrupted_backup_path) text += ` Previous data backed up at: ${health.corrupted_backup_path}`;
  return text;
}

export function TrackingControlProvider({ children }: { children: ReactNode }) {
  const [tracking, setTracking] = useState(true);
  const [resumeBlocked, setResumeBlocked] = useState(false);
  const [trackingMessage, setTrackingMessage] = useState('');
  const [dbHealthWarning, setDbHealthWarning] = useState<string | null>(null);
  const mounted = useMountedRef();
  // Read by toggleTracking without making it change on every status.
  const current = useRef({ tracking, resumeBlocked });
  current.current = { tracking, resumeBlocked };

  const apply = useCallback((status: TrackingStatus) => {
    if (!mounted.current) return;
    setTracking(Boolean(status.is_tracking));
    setResumeBlocked(Boolean(status.resume_blocked));
    setTrackingMessage(trackingMessageFor(status));
  }, [mounted]);

  const refresh = useCallback(() => {
    invoke<TrackingStatus>('get_tracking_status').then(apply, () => {
      if (mounted.current) setTrackingMessage('Unable to read tracking status');
    });
  }, [apply, mounted]);

  useEffect(() => {
    refresh();
    invoke<DbHealth>('get_db_health').then(
      (health) => {
        if (mounted.current && health) setDbHealthWarning(dbHealthWarningFor(health));
      },
      () => {},
    );
  }, [refresh, mounted]);

  useProgramEvent<TrackingStatus>(EVENTS.trackingStatusChanged, apply, () =>
    setTrackingMessage('Unable to subscribe to tracking updates'),
  );
  useVisiblePoll(refresh, POLL_MS);

  const toggleTracking = useCallback(async () => {
    const wanted = !current.current.tracking;
    if (wanted && current.current.resumeBlocked) {
      setTrackingMessage('Fix capture or AI settings before resuming tracking.');
      return;
    }
    setTrackingMessage(wanted ? 'Resuming tracking...' : 'Pausing tracking...');
    try {
      apply(await invoke<TrackingStatus>('set_tracking_status', { tracking: wanted }));
    } catch (e) {
      console.error('set_tracking_status failed:', errorText(e));
      if (mounted.current) setTrackingMessage('Failed to update tracking status');
    }
  }, [apply, mounted]);

  const value = useMemo(
    () => ({ tracking, resumeBlocked, trackingMessage, dbHealthWarning, toggleTracking }),
    [tracking, resumeBlocked, trackingMessage, dbHealthWarning, toggleTracking],
  );
  return <TrackingControlContext.Provider value={value}>{children}</TrackingControlContext.Provider>;
}

export function useTrackingControl(): TrackingControlValue {
  const value = useContext(TrackingControlContext);
  if (!value) throw new Error('useTrackingControl must be used within TrackingControlProvider');
  return value;
}
