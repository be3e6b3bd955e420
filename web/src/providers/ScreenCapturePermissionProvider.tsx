import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

import { errorText, invoke } from '../bridge';
import { EVENTS, type ScreenCapturePermissionStatus } from '../bridge/types';
import { useMountedRef, useProgramEvent, useVisiblePoll } from '../lib/hooks';
import { POLL_MS } from './TrackingControlProvider';

export interface ScreenCapturePermissionValue {
  granted: boolean;
  settingsError: boolean;
  transientError: boolean;
  message: string;
  refresh: () => void;
  openSettings: () => void;
}

const ScreenCapturePermissionContext = createContext<ScreenCapturePermissionValue | null>(null);

interface PermissionState {
  granted: boolean;
  settingsError: boolean;
  transientError: boolean;
  message: string;
}

export function permissionStateFor(status: ScreenCapturePermissionStatus): PermissionState {
  const granted = Boolean(status.granted);
  return {
    granted,
    settingsError: Boolean(status.settingsError),
    transientError: Boolean(status.transientError),
    message: granted ? '' : (status.message ?? ''),
  };
}

export function ScreenCapturePermissionProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<PermissionState>({
    granted: true,
    settingsError: false,
    transientError: false,
    message: '',
  });
  const mounted = useMountedRef();

  const apply = useCallback(
    (status: ScreenCapturePermissionStatus) => {
      if (mounted.current) setState(permissionStateFor(status));
    },
    [mounted],
  );

  const refresh = useCallback(() => {
    invoke<ScreenCapturePermissionStatus>('get_screen_capture_permission_status').then(apply, (e) =>
      console.error('get_screen_capture_permission_status failed:', errorText(e)),
    );
  }, [apply]);

  const openSettings = useCallback(() => {
    invoke('open_screen_recording_settings').catch((e) =>
      console.error('open_screen_recording_settings failed:', errorText(e)),
    );
  }, []);

  useEffect(refresh, [refresh]);
  useProgramEvent<ScreenCapturePermissionStatus>(EVENTS.screenCapturePermissionChanged, apply, (e) =>
    console.error('screen-capture-permission-changed subscription failed:', errorText(e)),
  );
  useVisiblePoll(refresh, POLL_MS);

  const value = useMemo(() => ({ ...state, refresh, openSettings }), [state, refresh, openSettings]);
  return <ScreenCapturePermissionContext.Provider value={value}>{children}</ScreenCapturePermissionContext.Provider>;
}

export function useScreenCapturePermission(): ScreenCapturePermissionValue {
  const value = useContext(ScreenCapturePermissionContext);
  if (!value) throw new Error('useScreenCapturePermission must be used within ScreenCapturePermissionProvider');
  return value;
}
