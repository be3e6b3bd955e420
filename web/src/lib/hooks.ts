import { useEffect, useRef } from 'react';

import { listen, type BridgeEvent, type UnlistenFn } from '../bridge';

/**
 * Subscribes to a program event while the component is mounted. A
 * subscription that resolves after unmount is ended at once; the latest
 * handler is always called. `onFailure` runs when subscribing fails.
 */
export function useProgramEvent<T>(
  event: string,
  handler: (payload: T, e: BridgeEvent<T>) => void,
  onFailure?: (error: unknown) => void,
): void {
  const handlerRef = useRef(handler);
  const failureRef = useRef(onFailure);
  handlerRef.current = handler;
  failureRef.current = onFailure;

  useEffect(() => {
    let active = true;
    let unlisten: UnlistenFn | null = null;
    listen<T>(event, (e) => {
      // An event without a payload carries nothing to apply.
      if (!active || e.payload === undefined || e.payload === null) return;
      handlerRef.current(e.payload, e);
    }).then(
      (stop) => {
        if (active) {
          unlisten = stop;
        } else {
          void Promise.resolve(stop()).catch(() => {});
        }
      },
      (error) => {
        if (active) failureRef.current?.(error);
        else console.error(error);
      },
    );
    return () => {
      active = false;
      if (unlisten) void Promise.resolve(unlisten()).catch(() => {});
    };
  }, [event]);
}

/** Calls `fn` every `ms` milliseconds while mounted (null stops it). */
export function useInterval(fn: () => void, ms: number | null): void {
  const fnRef = useRef(fn);
  fnRef.current = fn;
  useEffect(() => {
    if (ms === null) return;
    const id = window.setInterval(() => fnRef.current(), ms);
    return () => window.clearInterval(id);
  }, [ms]);
}

/** Calls `fn` whenever the document becomes visible, while mounted. */
export function useOnVisible(fn: () => void): void {
  const fnRef = useRef(fn);
  fnRef.current = fn;
  useEffect(() => {
    const onChange = () => {
      if (document.visibilityState === 'visible') fnRef.current();
    };
    document.addEventListener('visibilitychange', onChange);
    return () => document.removeEventListener('visibilitychange', onChange);
  }, []);
}

/** A ref that reads true while the component is mounted. */
export function useMountedRef() {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
