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

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

export interface VisiblePollOptions {
  /** What runs when the page becomes visible: `fn` when not given, nothing when null. */
  onVisible?: (() => void) | null;
  /** A change of this value starts the ticks anew, a whole period from then. */
  restartKey?: unknown;
}

/**
 * Calls `fn` every `ms` milliseconds while mounted and the page is visible
 * (null: no ticks). While the page is hidden nothing runs: the program is not
 * asked for what nobody sees. When it becomes visible again `onVisible` runs
 * at once, so what is shown is never stale, and the ticks start anew from
 * then. The latest `fn` and `onVisible` are always the ones called.
 */
export function useVisiblePoll(fn: () => void, ms: number | null, options: VisiblePollOptions = {}): void {
  const fnRef = useRef(fn);
  fnRef.current = fn;
  const visibleRef = useRef(options.onVisible);
  visibleRef.current = options.onVisible;
  const { restartKey } = options;

  useEffect(() => {
    let id: number | undefined;
    const stop = () => {
      if (id !== undefined) window.clearInterval(id);
      id = undefined;
    };
    const start = () => {
      stop();
      if (ms === null) return;
      id = window.setInterval(() => {
        if (!pageHidden()) fnRef.current();
      }, ms);
    };
    const onChange = () => {
      if (pageHidden()) {
        stop();
        return;
      }
      const refresh = visibleRef.current === undefined ? fnRef.current : visibleRef.current;
      refresh?.();
      start();
    };
    if (!pageHidden()) start();
    document.addEventListener('visibilitychange', onChange);
    return () => {
      document.removeEventListener('visibilitychange', onChange);
      stop();
    };
  }, [ms, restartKey]);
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
