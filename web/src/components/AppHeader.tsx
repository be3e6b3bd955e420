import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';

import { invoke, startDragging } from '../bridge';
import { EVENTS } from '../bridge/types';
import { joinClassNames } from '../lib/classNames';
import { formatHoursMinutes } from '../lib/format';
import { useMountedRef, useProgramEvent, useVisiblePoll } from '../lib/hooks';
import { useTrackingControl } from '../providers/TrackingControlProvider';
import { PauseIcon, PlayIcon } from './icons';

export const HEADER_REFRESH_MS = 15_000;

interface TodayFigure {
  working_seconds?: number;
  focus_goal_percent?: number;
}

/** "2h 5m (52%)": today's working time and the goal share, clamped to 0-100. */
export function todayFigureText(data: TodayFigure): string {
  const pct = Math.round(Math.min(100, Math.max(0, Number(data.focus_goal_percent) || 0)));
  return `${formatHoursMinutes(Math.max(0, Number(data.working_seconds) || 0))} (${pct}%)`;
}

export function AppHeader() {
  const { tracking, resumeBlocked, toggleTracking } = useTrackingControl();
  const [figure, setFigure] = useState('—');
  const mounted = useMountedRef();
  const request = useRef(0);

  const load = useCallback(() => {
    const id = ++request.current;
    invoke<TodayFigure>('get_dashboard_data', { period: 'daily', dayShift: 0, chartBucketSecs: 300 }).then(
      (data) => {
        if (mounted.current && id === request.current) setFigure(todayFigureText(data ?? {}));
      },
      () => {
        if (mounted.current && id === request.current) setFigure('—');
      },
    );
  }, [mounted]);

  useEffect(load, [load]);
  useVisiblePoll(load, HEADER_REFRESH_MS);
  useProgramEvent(EVENTS.trackingStatusChanged, load);

  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('.no-drag')) return;
    startDragging().catch(() => {});
  };

  const blocked = !tracking && resumeBlocked;
  return (
    <header
      onMouseDown={onMouseDown}
      className="flex h-9 shrink-0 items-center justify-between gap-3 border-b border-border bg-sidebar px-4 select-none"
    >
      <span
        title="Today focused time vs daily goal"
        className="rounded-sm bg-well px-2 py-0.5 font-mono text-[11px] text-ink-secondary"
        data-testid="today-figure"
      >
        {figure}
      </span>
      <div className="no-drag">
        <button
          type="button"
          onClick={() => void toggleTracking()}
          disabled={blocked}
          title={blocked ? 'Fix capture or AI settings before resuming' : undefined}
          className={joinClassNames(
            'inline-flex items-center gap-1.5 rounded-sm px-2.5 py-1 text-xs font-medium transition outline-none',
            tracking
              ? 'bg-well text-ink-secondary hover:bg-raised hover:text-ink'
              : 'bg-danger text-white hover:bg-danger-strong',
            blocked && 'cursor-not-allowed opacity-40 hover:bg-danger',
          )}
        >
          {tracking ? <PauseIcon size={13} /> : <PlayIcon size={13} />}
          {tracking ? 'Pause Tracking' : blocked ? 'Resume Blocked' : 'Resume Tracking'}
        </button>
      </div>
    </header>
  );
}
