import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { restartProgram, updater, windowLabel, type DownloadEvent } from '../bridge';

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready';

export interface AppUpdateValue {
  phase: UpdatePhase;
  version: string | null;
  progressLabel: string | null;
  restartToUpdate: () => Promise<void>;
}

export const FIRST_CHECK_MS = 8000;
export const CHECK_EVERY_MS = 86_400_000;
export const CHECK_TIMEOUT_MS = 60_000;
const NOTE_LINE_MAX = 80;

const UpdateContext = createContext<AppUpdateValue | null>(null);

/** The first content line of release notes, without its bullet, at most 80 characters. */
export function releaseNoteLine(notes: string | null | undefined): string | null {
  if (!notes || !notes.trim()) return null;
  const line = notes
    .trim()
    .split(/\r?\n/)
    .find((l) => l.trim() !== '' && !l.trim().startsWith('#'));
  if (line === undefined) return null;
  const text = line.trim().replace(/^[-*]\s*/, '').trim();
  const chars = Array.from(text);
  return chars.length > NOTE_LINE_MAX ? `${chars.slice(0, NOTE_LINE_MAX - 3).join('')}…` : text;
}

interface UpdateState {
  phase: UpdatePhase;
  version: string | null;
  progressLabel: string | null;
}

const IDLE: UpdateState = { phase: 'idle', version: null, progressLabel: null };

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<UpdateState>(IDLE);
  const alive = useRef(false);
  const checking = useRef(false);
  const ready = useRef(false);

  const checkOnce = useCallback(async () => {
    if (!alive.current || checking.current || ready.current) return;
    checking.current = true;
    setState({ phase: 'checking', version: null, progressLabel: null });
    try {
      const offered = await updater.check(CHECK_TIMEOUT_MS);
      if (!offered || !alive.current) {
        if (alive.current) setState(IDLE);
        return;
      }
      const v = String(offered.version);
      const note = releaseNoteLine(offered.notes);
      setState({
        phase: 'downloading',
        version: v,
        progressLabel: note ? `Downloading v${v} — ${note}` : `Downloading v${v}…`,
      });
      let total: number | null = null;
      let received = 0;
      await updater.downloadAndInstall((e: DownloadEvent) => {
        if (!alive.current) return;
        if (e.event === 'Started') {
          total = typeof e.data?.contentLength === 'number' ? e.data.contentLength : null;
        } else if (e.event === 'Progress') {
          received += Number(e.data?.chunkLength) || 0;
          if (total !== null && total > 0) {
            const pct = Math.min(100, Math.round((received / total) * 100));
            setState((s) => ({ ...s, progressLabel: `Downloading v${v}… ${pct}%` }));
          }
        }
      });
      if (!alive.current) return;
      ready.current = true;
      setState({ phase: 'ready', version: v, progressLabel: null });
    } catch {
      // Silent: the next scheduled check tries again.
      if (alive.current) setState(IDLE);
    } finally {
      checking.current = false;
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    if (windowLabel() !== 'main') {
      return () => {
        alive.current = false;
      };
    }
    let every: number | undefined;
    const first = window.setTimeout(() => {
      void checkOnce();
      every = window.setInterval(() => void checkOnce(), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      alive.current = false;
      window.clearTimeout(first);
      if (every !== undefined) window.clearInterval(every);
    };
  }, [checkOnce]);

  const restartToUpdate = useCallback(async () => {
    try {
      await restartProgram();
    } catch {
      // A failed restart leaves the page as it is.
    }
  }, []);

  const value = useMemo(() => ({ ...state, restartToUpdate }), [state, restartToUpdate]);
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

/** The notifier's state, or null outside its provider. */
export function useAppUpdate(): AppUpdateValue | null {
  return useContext(UpdateContext);
}
