import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { invoke } from '../bridge';
import {
  EMPTY_DASHBOARD,
  type DashboardResponse,
  type Period,
  type TrackingSessionItem,
  type WindowActivityItem,
} from '../bridge/dashboardTypes';
import { chartBucketSecsFor, localDateKey } from '../lib/format';
import { useMountedRef, useVisiblePoll } from '../lib/hooks';
import { dashboardFingerprint, longDayLabel } from '../views/dashboard/dashboardLogic';
import { useTrackingControl } from './TrackingControlProvider';

// The data the Dashboard and Performance views share: the selected period
// and day, the last dashboard answer, the day's tracking sessions and the
// window activities, kept fresh by two polls while the page is visible. The
// shell mounts it only while one of those views is shown.

export interface PerformanceDashboardValue {
  period: Period;
  setPeriod: (period: Period) => void;
  dayOffset: number;
  setDayOffset: (offset: number) => void;
  dashboard: DashboardResponse;
  status: string;
  trackingSessions: TrackingSessionItem[];
  windowActivities: WindowActivityItem[];
  dayLabel: string;
  /** The shown day as "YYYY-MM-DD", following today's date when it changes. */
  dayKey: string;
  /** Whether a dashboard answer has been shown since the provider mounted. */
  loaded: boolean;
  trackingMessage: string;
  dbHealthWarning: string | null;
}

export const LOADING_STATUS = 'Loading dashboard...';
export const FAILED_STATUS = 'Failed to load focus logs';
export const DASHBOARD_POLL_MS = { daily: 15_000, range: 60_000 } as const;
export const ACTIVITY_POLL_MS = { daily: 3_000, range: 30_000 } as const;
export const ACTIVITY_LIMIT = 800;
/** Set (performance.mark) after the first render that shows a dashboard answer of a period. */
export const ANSWER_MARK = 'dashboard-answer';

const PerformanceDashboardContext = createContext<PerformanceDashboardValue | null>(null);

const EMPTY_SESSIONS: TrackingSessionItem[] = [];
const EMPTY_ACTIVITIES: WindowActivityItem[] = [];

function sameRows(a: readonly WindowActivityItem[], b: readonly WindowActivityItem[]): boolean {
  return a === b || (a.length === b.length && JSON.stringify(a) === JSON.stringify(b));
}

function fetchActivities(period: Period, dayShift: number) {
  return invoke<WindowActivityItem[]>('get_window_activities', { period, dayShift, limit: ACTIVITY_LIMIT });
}

export function PerformanceDashboardProvider({ children }: { children: ReactNode }) {
  const { trackingMessage, dbHealthWarning } = useTrackingControl();
  const [period, setPeriodState] = useState<Period>('daily');
  const [dayOffset, setDayOffsetState] = useState(0);
  const [dashboard, setDashboard] = useState<DashboardResponse>(EMPTY_DASHBOARD);
  const [trackingSessions, setTrackingSessions] = useState<TrackingSessionItem[]>(EMPTY_SESSIONS);
  const [windowActivities, setWindowActivities] = useState<WindowActivityItem[]>(EMPTY_ACTIVITIES);
  const [status, setStatus] = useState(LOADING_STATUS);
  const [fingerprint, setFingerprint] = useState('');
  const [todayKey, setTodayKey] = useState(() => localDateKey(0));
  const mounted = useMountedRef();

  // What the timers and answers compare against, without restarting them.
  const selection = useRef({ period, dayOffset });
  selection.current = { period, dayOffset };
  const lastFingerprint = useRef('');
  const lastToday = useRef(todayKey);
  const loadSeq = useRef(0);
  const appliedSeq = useRef(0);
  const activitySeq = useRef(0);
  const markPending = useRef<Period | null>(null);

  const isSelected = (p: Period, offset: number) =>
    mounted.current && selection.current.period === p && selection.current.dayOffset === offset;

  const load = useCallback(
    async (p: Period, offset: number, quiet: boolean) => {
      const seq = ++loadSeq.current;
      if (!quiet) setStatus(LOADING_STATUS);
      // An answer for a selection that has changed, or older than one already shown, is dropped.
      const current = () => isSelected(p, offset) && appliedSeq.current < seq;
      try {
        const request = { period: p, dayShift: offset, chartBucketSecs: chartBucketSecsFor(p) };
        const data = await invoke<DashboardResponse>('get_dashboard_data', request);
        if (!current()) return;
        const sessions =
          p === 'daily' ? await invoke<TrackingSessionItem[]>('get_tracking_sessions', { period: p, dayShift: offset }) : [];
        if (!current()) return;
        const activities = await fetchActivities(p, offset);
        if (!current()) return;
        const dash = data ?? EMPTY_DASHBOARD;
        const acts = Array.isArray(activities) ? activities : EMPTY_ACTIVITIES;
        // What was asked is part of the fingerprint: after a failed load of a new
        // period, the first good answer must replace the previous period's data.
        const fp = dashboardFingerprint(localDateKey(0), { ...request, limit: ACTIVITY_LIMIT }, dash, acts);
        if (quiet && fp === lastFingerprint.current) return;
        appliedSeq.current = seq;
        lastFingerprint.current = fp;
        markPending.current = p;
        setDashboard(dash);
        setTrackingSessions(Array.isArray(sessions) && sessions.length > 0 ? sessions : EMPTY_SESSIONS);
        setWindowActivities((prev) => (sameRows(prev, acts) ? prev : acts));
        setFingerprint(fp);
        setStatus(`Showing ${p} activity`);
      } catch (e) {
        console.error('Failed to load the dashboard:', e);
        if (!quiet && isSelected(p, offset)) setStatus(FAILED_STATUS);
      }
    },
    [mounted], // isSelected reads refs only

  );

  // Mark the commit that first shows an answer (for the render-time measurement).
  useEffect(() => {
    const p = markPending.current;
    if (p === null) return;
    markPending.current = null;
    if (typeof performance !== 'undefined' && performance.mark && performance.getEntriesByName(`${ANSWER_MARK}:${p}`).length === 0) {
      performance.mark(`${ANSWER_MARK}:${p}`);
    }
  }, [dashboard]);

  // A full load on every change of period or day.
  useEffect(() => {
    void load(period, dayOffset, false);
  }, [load, period, dayOffset]);

  /** Today's date as last seen: the same, a new date (shown day is today) or a past day reset to today. */
  const rollOver = useCallback((): 'same' | 'reset' | 'new' => {
    const today = localDateKey(0);
    if (today === lastToday.current) return 'same';
    lastToday.current = today;
    setTodayKey(today);
    if (selection.current.dayOffset !== 0) {
      setDayOffsetState(0); // its change makes the full load
      return 'reset';
    }
    return 'new';
  }, []);

  // Dashboard poll, started anew on a change of period, day or data; while
  // the page is hidden it rests, and becoming visible makes the date check,
  // then a full load. The ticks read the selection from a ref; a tick on the
  // same day may skip an unchanged answer, the load on becoming visible never.
  const refreshShown = (quiet: boolean) => {
    const { period: p, dayOffset: offset } = selection.current;
    const day = rollOver();
    if (day === 'reset') return;
    void load(p, day === 'new' ? 0 : offset, quiet && day === 'same');
  };
  useVisiblePoll(
    () => refreshShown(true),
    period === 'daily' ? DASHBOARD_POLL_MS.daily : DASHBOARD_POLL_MS.range,
    {
      onVisible: () => refreshShown(false),
      restartKey: `${period}|${dayOffset}|${fingerprint}`,
    },
  );

  // Activity poll: the window rows alone (the full load on becoming visible
  // brings them too). An answer for a period or day no longer selected is
  // dropped, so it never puts an old range's rows back.
  useVisiblePoll(
    () => {
      const { period: p, dayOffset: offset } = selection.current;
      const seq = ++activitySeq.current;
      fetchActivities(p, offset).then(
        (rows) => {
          if (!isSelected(p, offset) || seq !== activitySeq.current) return;
          const acts = Array.isArray(rows) ? rows : EMPTY_ACTIVITIES;
          setWindowActivities((prev) => (sameRows(prev, acts) ? prev : acts));
        },
        (e) => console.error('Failed to load window activities:', e),
      );
    },
    period === 'daily' ? ACTIVITY_POLL_MS.daily : ACTIVITY_POLL_MS.range,
    { onVisible: null, restartKey: `${period}|${dayOffset}` },
  );

  const setPeriod = useCallback((p: Period) => setPeriodState(p), []);
  const setDayOffset = useCallback((offset: number) => setDayOffsetState(Math.min(0, Math.trunc(offset))), []);
  // Recomputed when the day or today's date changes.
  const dayLabel = useMemo(() => longDayLabel(dayOffset), [dayOffset, todayKey]);
  const dayKey = useMemo(() => localDateKey(dayOffset), [dayOffset, todayKey]);
  const loaded = fingerprint !== '';

  const value = useMemo(
    () => ({
      period,
      setPeriod,
      dayOffset,
      setDayOffset,
      dashboard,
      status,
      trackingSessions,
      windowActivities,
      dayLabel,
      dayKey,
      loaded,
      trackingMessage,
      dbHealthWarning,
    }),
    [period, setPeriod, dayOffset, setDayOffset, dashboard, status, trackingSessions, windowActivities, dayLabel, dayKey, loaded, trackingMessage, dbHealthWarning],
  );
  return <PerformanceDashboardContext.Provider value={value}>{children}</PerformanceDashboardContext.Provider>;
}

export function usePerformanceDashboard(): PerformanceDashboardValue {
  const value = useContext(PerformanceDashboardContext);
  if (!value) throw new Error('usePerformanceDashboard must be used within PerformanceDashboardProvider');
  return value;
}
