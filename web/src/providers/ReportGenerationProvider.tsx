// The report list and the generation jobs, mounted once around every view:
// a job goes on, and its result arrives, whichever view is shown.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { errorText, invoke } from '../bridge';
import type { ReportDto } from '../bridge/types';
import { localDateKey } from '../lib/format';
import { buildDayList, buildWeekList, weekStartOf } from '../lib/reportDates';

export type ReportType = 'daily' | 'weekly';

export interface ReportJob {
  key: string;
  reportType: ReportType;
  periodStart: string;
  status: 'running' | 'error';
  error?: string;
}

/** The report list: not answered yet, answered at least once, or its first load failed. */
export type ReportListState = 'loading' | 'ready' | 'failed';

export interface ReportGeneration {
  reports: ReportDto[];
  listState: ReportListState;
  jobs: Record<string, ReportJob>;
  tab: ReportType;
  setTab(tab: ReportType): void;
  selectedDay: string;
  setSelectedDay(day: string): void;
  selectedWeek: string;
  setSelectedWeek(monday: string): void;
  /** The day and week lists, rebuilt with the date of the last list reload. */
  dayKeys: string[];
  weekKeys: string[];
  refreshReports(): Promise<void>;
  generateDaily(day: string): void;
  generateWeekly(monday: string): void;
  isGenerating(type: ReportType, periodStart: string): boolean;
  jobFor(type: ReportType, periodStart: string): ReportJob | null;
  clearJobError(type: ReportType, periodStart: string): void;
}

const ReportGenerationContext = createContext<ReportGeneration | null>(null);

export const jobKey = (type: string, periodStart: string) => `${type}:${periodStart}`;

export function ReportGenerationProvider({ children }: { children: ReactNode }) {
  const [reports, setReports] = useState<ReportDto[]>([]);
  const [listState, setListState] = useState<ReportListState>('loading');
  const [jobs, setJobs] = useState<Record<string, ReportJob>>({});
  const [tab, setTab] = useState<ReportType>('daily');
  const [selectedDay, setSelectedDay] = useState(() => localDateKey());
  const [selectedWeek, setSelectedWeek] = useState(() => weekStartOf(localDateKey()));
  // Held apart from rendered state, so a second start of a key is refused at once.
  const running = useRef(new Set<string>());

  const refreshReports = useCallback(async () => {
    try {
      const list = await invoke<ReportDto[]>('list_reports');
      setReports(Array.isArray(list) ? list : []);
      setListState('ready');
    } catch (e) {
      console.error('list_reports failed:', e);
      // A list once shown stays; a page that never had one says it failed.
      setListState((state) => (state === 'ready' ? state : 'failed'));
    }
  }, []);

  useEffect(() => {
    void refreshReports();
  }, [refreshReports]);

  const lists = useMemo(() => {
    const today = localDateKey();
    return { dayKeys: buildDayList(reports, today), weekKeys: buildWeekList(reports, today) };
  }, [reports]);

  // A selection missing from its list moves to the list's first key.
  useEffect(() => {
    if (!lists.dayKeys.includes(selectedDay)) setSelectedDay(lists.dayKeys[0] ?? localDateKey());
    if (!lists.weekKeys.includes(selectedWeek)) setSelectedWeek(lists.weekKeys[0] ?? weekStartOf(localDateKey()));
  }, [lists, selectedDay, selectedWeek]);

  const start = useCallback(
    (reportType: ReportType, periodStart: string, command: string, args: Record<string, unknown>) => {
      if (!periodStart) return;
      const key = jobKey(reportType, periodStart);
      if (running.current.has(key)) return;
      running.current.add(key);
      setJobs((all) => ({ ...all, [key]: { key, reportType, periodStart, status: 'running' } }));
      void (async () => {
        let failure: string | null = null;
        try {
          await invoke(command, args);
          // The list first, so the pane goes straight from "generating" to the report.
          await refreshReports();
        } catch (e) {
          console.error(`${command} failed:`, e);
          failure = errorText(e);
        }
        running.current.delete(key);
        setJobs((all) => {
          const next = { ...all };
          if (failure === null) delete next[key];
          else next[key] = { key, reportType, periodStart, status: 'error', error: failure };
          return next;
        });
      })();
    },
    [refreshReports],
  );

  const generateDaily = useCallback((day: string) => start('daily', day, 'generate_daily_report', { day }), [start]);
  const generateWeekly = useCallback(
    (monday: string) => start('weekly', monday, 'generate_weekly_report', { dayInWeek: monday }),
    [start],
  );
  const jobFor = useCallback(
    (type: ReportType, periodStart: string) => jobs[jobKey(type, periodStart)] ?? null,
    [jobs],
  );
  const isGenerating = useCallback(
    (type: ReportType, periodStart: string) => jobFor(type, periodStart)?.status === 'running',
    [jobFor],
  );
  const clearJobError = useCallback((type: ReportType, periodStart: string) => {
    const key = jobKey(type, periodStart);
    setJobs((all) => {
      if (all[key]?.status !== 'error') return all;
      const next = { ...all };
      delete next[key];
      return next;
    });
  }, []);

  const value = useMemo<ReportGeneration>(
    () => ({
      reports,
      listState,
      jobs,
      tab,
      setTab,
      selectedDay,
      setSelectedDay,
      selectedWeek,
      setSelectedWeek,
      dayKeys: lists.dayKeys,
      weekKeys: lists.weekKeys,
      refreshReports,
      generateDaily,
      generateWeekly,
      isGenerating,
      jobFor,
      clearJobError,
    }),
    [reports, listState, jobs, tab, selectedDay, selectedWeek, lists, refreshReports, generateDaily, generateWeekly, isGenerating, jobFor, clearJobError],
  );
  return <ReportGenerationContext.Provider value={value}>{children}</ReportGenerationContext.Provider>;
}

export function useReportGeneration(): ReportGeneration {
  const value = useContext(ReportGenerationContext);
  if (!value) throw new Error('useReportGeneration must be used within ReportGenerationProvider');
  return value;
}
