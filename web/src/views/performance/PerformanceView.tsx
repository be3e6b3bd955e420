import { useEffect, useMemo, useState, type ReactNode } from 'react';

import type { DashboardLogRow, Period, TrackingSessionItem, WindowActivityItem } from '../../bridge/dashboardTypes';
import { cardClass, captionClass, joinClassNames } from '../../lib/classNames';
import { formatHoursMinutes } from '../../lib/format';
import { usePerformanceDashboard } from '../../providers/PerformanceDashboardProvider';
import { PeriodBar } from '../dashboard/PeriodBar';
import { normalizeTimeSeries, num } from '../dashboard/dashboardLogic';
import { ActivityChart } from './ActivityChart';
import { AppStatistics } from './AppStatistics';
import {
  SCREEN_RECORDS_STEP,
  focusRateText,
  localClockTime,
  localDateTime,
  logCategory,
  type LogCategory,
} from './performanceLogic';

type Tab = 'statistic' | 'activities' | 'tracking-time' | 'screen-records';

const TABS: { id: Tab; label: string }[] = [
  { id: 'statistic', label: 'Statistic' },
  { id: 'activities', label: 'Activities' },
  { id: 'tracking-time', label: 'Tracking time' },
  { id: 'screen-records', label: 'Screen Records' },
];

const DAILY_CAPTION =
  'Activity chart: each column is one bucket (5 min by default). Lower gray = tracked share of that bucket, upper faint = untracked.';
const RANGE_CAPTION =
  'Activity chart: each column is one day (bucket = 86400s). Same coloring as daily; heights are relative to tracked time that day.';

/** The measured detail behind the dashboard for the same period and day. */
export function PerformanceView() {
  const { period, dayOffset, dashboard, status, loaded, trackingSessions, windowActivities, trackingMessage, dbHealthWarning } =
    usePerformanceDashboard();
  const [tab, setTab] = useState<Tab>('statistic');
  const [openLog, setOpenLog] = useState<DashboardLogRow | null>(null);
  const [openActivity, setOpenActivity] = useState<WindowActivityItem | null>(null);
  const buckets = useMemo(() => normalizeTimeSeries(dashboard.time_series), [dashboard.time_series]);
  const daily = period === 'daily';

  return (
    <section>
      <PeriodBar title="Performance" />
      {dbHealthWarning ? (
        <div className="mt-3.5 rounded-md border border-danger/40 bg-danger/10 px-3 py-2 text-xs text-danger-text">{dbHealthWarning}</div>
      ) : null}

      {/* Until the first answer the card holds only its status lines: no figures read as zero. */}
      <div className={cardClass} data-testid={loaded ? undefined : 'loading-state'}>
        {loaded ? (
          <>
            <div className="grid grid-cols-3 gap-3">
              <Tile label="On desk time" value={formatHoursMinutes(Math.max(0, num(dashboard.active_seconds)))} />
              <Tile label="Focus Time" value={formatHoursMinutes(Math.max(0, num(dashboard.working_seconds)))} />
              <Tile label="Focus Rate" value={focusRateText(dashboard.performance_rate)} />
            </div>
            <ActivityChart buckets={buckets} daily={daily} follow={dayOffset === 0} />
          </>
        ) : null}
        <div className={joinClassNames('space-y-0.5', loaded && 'mt-2')}>
          <p className="text-xs text-ink-secondary" data-testid="dashboard-status" role="status">
            {status}
          </p>
          {trackingMessage ? <p className="text-xs text-ink-secondary">{trackingMessage}</p> : null}
          {loaded ? (
            <>
              <p className={captionClass}>{daily ? DAILY_CAPTION : RANGE_CAPTION}</p>
              <p className={captionClass}>Bot risk score: {Math.round(num(dashboard.bot_risk_score) * 100)}%</p>
            </>
          ) : null}
        </div>
      </div>

      {loaded ? (
        <div className={cardClass}>
          {daily ? (
            <>
              <div className="mb-3 flex flex-wrap gap-1 border-b border-divider pb-2" role="tablist">
                {TABS.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    role="tab"
                    aria-selected={tab === t.id}
                    onClick={() => setTab(t.id)}
                    className={joinClassNames(
                      'rounded-sm px-2.5 py-1 text-xs transition outline-none',
                      tab === t.id ? 'bg-accent/10 font-semibold text-accent' : 'text-muted hover:bg-well',
                    )}
                  >
                    {t.label}
                  </button>
                ))}
              </div>
              {tab === 'statistic' ? <AppStatistics rows={windowActivities} /> : null}
              {tab === 'activities' ? <ActivitiesList rows={windowActivities} period={period} onOpen={setOpenActivity} /> : null}
              {tab === 'tracking-time' ? <SessionsTable sessions={trackingSessions} period={period} /> : null}
              {tab === 'screen-records' ? (
                <ScreenRecords logs={dashboard.logs ?? []} resetKey={`${period}|${dayOffset}`} onOpen={setOpenLog} />
              ) : null}
            </>
          ) : (
            <AppStatistics rows={windowActivities} />
          )}
        </div>
      ) : null}

      {openLog ? <LogDetails row={openLog} onClose={() => setOpenLog(null)} /> : null}
      {openActivity ? <ActivityDetail row={openActivity} onClose={() => setOpenActivity(null)} /> : null}
    </section>
  );
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-sm bg-well px-3 py-2.5">
      <p className="text-[11px] text-muted">{label}</p>
      <p className="mt-0.5 text-lg font-semibold text-ink tabular-nums">{value}</p>
    </div>
  );
}

const BADGE: Record<LogCategory, string> = {
  focus: 'bg-success/15 text-success-text',
  unrelated: 'bg-danger/15 text-danger-text',
  unclear: 'bg-well text-muted',
};

function Badge({ kind, children }: { kind: LogCategory | 'neutral'; children: ReactNode }) {
  return (
    <span
      className={joinClassNames(
        'inline-block max-w-full truncate rounded-sm px-1.5 py-0.5 text-[11px] font-medium',
        kind === 'neutral' ? 'bg-well text-ink-secondary' : BADGE[kind],
      )}
    >
      {children}
    </span>
  );
}

const th = 'px-2 py-1.5 text-left text-[11px] font-semibold text-muted';
const td = 'px-2 py-1.5 align-top';

function ScreenRecords({ logs, resetKey, onOpen }: { logs: DashboardLogRow[]; resetKey: string; onOpen: (row: DashboardLogRow) => void }) {
  const [shown, setShown] = useState(SCREEN_RECORDS_STEP);
  // Back to the first rows on every change of period or day.
  useEffect(() => setShown(SCREEN_RECORDS_STEP), [resetKey]);
  const visible = logs.slice(0, shown);
  const remaining = logs.length - visible.length;
  return (
    <div>
      <div className="overflow-x-auto">
        <table className="w-full table-fixed text-xs" data-testid="screen-records">
          <colgroup>
            <col className="w-28" />
            <col className="w-28" />
            <col className="w-24" />
            <col className="w-28" />
            <col className="w-28" />
            <col className="w-14" />
            <col />
          </colgroup>
          <thead className="border-b border-divider">
            <tr>
              {['Time', 'App', 'Category', 'Human/Bot', 'Input', 'Score', 'Reason'].map((h) => (
                <th key={h} className={th}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {logs.length === 0 ? (
              <tr>
                <td colSpan={7} className={`${td} text-center text-muted`}>
                  No logs for selected range
                </td>
              </tr>
            ) : (
              visible.map((row, i) => (
                <tr key={`${row.timestamp ?? ''}|${i}`} className="cursor-pointer border-b border-divider/60 hover:bg-well" onClick={() => onOpen(row)}>
                  <td className={`${td} whitespace-nowrap tabular-nums text-ink-secondary`}>{localClockTime(row.timestamp)}</td>
                  <td className={`${td} truncate text-ink`} title={row.app}>
                    {row.app || '-'}
                  </td>
                  <td className={td}>
                    <Badge kind={logCategory(row)}>{logCategory(row)}</Badge>
                  </td>
                  <td className={`${td} truncate text-ink-secondary`}>
                    {row.human_signal || 'unclear'} ({num(row.human_confidence)})
                  </td>
                  <td className={`${td} truncate tabular-nums text-ink-secondary`}>
                    K:{num(row.keyboard_count)} · M:{num(row.mouse_count)}
                  </td>
                  <td className={`${td} tabular-nums text-ink-secondary`}>{num(row.relevance_score)}</td>
                  <td className={`${td} text-ink-secondary`}>
                    <span className="line-clamp-2">{row.reason || '-'}</span>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
      {remaining > 0 ? (
        <button type="button" className="mt-3 text-xs font-medium text-accent hover:underline outline-none" onClick={() => setShown((n) => n + SCREEN_RECORDS_STEP)}>
          Show more ({remaining} remaining)
        </button>
      ) : null}
    </div>
  );
}

function SessionsTable({ sessions, period }: { sessions: TrackingSessionItem[]; period: Period }) {
  return (
    <table className="w-full text-xs" data-testid="tracking-sessions">
      <thead className="border-b border-divider">
        <tr>
          {['Started/Resumed', 'Paused', 'Duration', 'Source'].map((h) => (
            <th key={h} className={th}>
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {sessions.length === 0 ? (
          <tr>
            <td colSpan={4} className={`${td} text-center text-muted`}>
              No tracking entities found for this {period} range.
            </td>
          </tr>
        ) : (
          sessions.map((s, i) => (
            <tr key={`${s.started_at ?? ''}|${i}`} className="border-b border-divider/60">
              <td className={`${td} text-ink-secondary`}>{localDateTime(s.started_at)}</td>
              <td className={`${td} text-ink-secondary`}>{localDateTime(s.paused_at)}</td>
              <td className={`${td} tabular-nums text-ink`}>{formatHoursMinutes(s.total_seconds)}</td>
              <td className={`${td} text-ink-secondary`}>{s.source || '-'}</td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
}

function ActivitiesList({ rows, period, onOpen }: { rows: WindowActivityItem[]; period: Period; onOpen: (row: WindowActivityItem) => void }) {
  if (rows.length === 0) return <p className={captionClass}>No activity rows for this {period} range.</p>;
  return (
    <div className="max-h-[420px] space-y-1 overflow-y-auto" data-testid="activity-rows">
      {rows.map((row, i) => {
        const category = row.category ?? '';
        const kind = category === 'relevant' ? 'focus' : category === 'not_relevant' ? 'unrelated' : 'neutral';
        return (
          <button
            key={`${row.app ?? ''}|${row.window_title ?? ''}|${i}`}
            type="button"
            onClick={() => onOpen(row)}
            className="grid w-full grid-cols-[8.5rem_minmax(7rem,1fr)_6.5rem_6.5rem_auto] items-center gap-3 rounded-sm px-2 py-1.5 text-left text-xs transition hover:bg-well outline-none"
          >
            <span className="min-w-0">
              <span className="block truncate text-ink-secondary">{localDateTime(row.timestamp)}</span>
              <span className="block truncate text-ink">{row.app}</span>
            </span>
            <span className="min-w-0">
              <span className="block truncate text-ink">{row.activity_label || '-'}</span>
              <span className="block truncate text-muted">{row.window_title}</span>
            </span>
            <span className="tabular-nums text-ink-secondary">
              A:{Math.max(0, num(row.active_seconds))}s / I:{Math.max(0, num(row.inactive_seconds))}s
            </span>
            <span className="tabular-nums text-ink-secondary">
              K:{Math.max(0, num(row.keyboard_actions))} · M:{Math.max(0, num(row.mouse_actions))}
            </span>
            <span>
              <Badge kind={kind}>{category}</Badge>
            </span>
          </button>
        );
      })}
    </div>
  );
}

function Dialog({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 p-6 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      data-testid="dialog-overlay"
    >
      <div role="dialog" aria-modal="true" aria-label={title} className="flex max-h-[90vh] w-full max-w-xl flex-col rounded-md border border-border bg-panel shadow-xl">
        <div className="flex items-center justify-between border-b border-divider px-4 py-2.5">
          <h3 className="text-sm font-semibold text-ink">{title}</h3>
          <button type="button" aria-label="Close" className="text-lg leading-none text-muted hover:text-ink outline-none" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="space-y-3 overflow-y-auto px-4 py-3 text-[13px] select-text">{children}</div>
      </div>
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div>
      <p className="text-[11px] font-semibold tracking-wide text-muted uppercase">{label}</p>
      <div className="mt-0.5 whitespace-pre-wrap text-ink">{children}</div>
    </div>
  );
}

function LogDetails({ row, onClose }: { row: DashboardLogRow; onClose: () => void }) {
  return (
    <Dialog title="Log details" onClose={onClose}>
      <Field label="Time">{localDateTime(row.timestamp)}</Field>
      <Field label="Application">{row.app || '-'}</Field>
      <Field label="Classification">
        <strong>{logCategory(row)}</strong>
        {row.category ? ` (${row.category})` : ''}
      </Field>
      <Field label="Reason">{row.reason || '-'}</Field>
      <Field label="Window title">{row.window_title || '-'}</Field>
    </Dialog>
  );
}

function ActivityDetail({ row, onClose }: { row: WindowActivityItem; onClose: () => void }) {
  return (
    <Dialog title="Activity detail" onClose={onClose}>
      <Field label="Time">{localDateTime(row.timestamp)}</Field>
      <Field label="Application">{row.app || '-'}</Field>
      <Field label="Window">{row.window_title || '-'}</Field>
    </Dialog>
  );
}
