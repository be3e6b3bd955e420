import { useMemo } from 'react';

import type { DashboardResponse, WindowActivityItem } from '../../bridge/dashboardTypes';
import { cardClass, captionClass, joinClassNames } from '../../lib/classNames';
import { formatHoursMinutes } from '../../lib/format';
import { groupActivitiesByApp, normalizeTimeSeries, num, type AppGroup } from './dashboardLogic';
import { formatPercent, rangeFigures, rangeNarrative, rangeRows, type RangePeriod, type RangeRow } from './rangeLogic';

/** The 7 or 30 days ending at the shown day. */
export function RangeDashboard({
  period,
  dashboard,
  windowActivities,
  goalSeconds,
}: {
  period: RangePeriod;
  dashboard: DashboardResponse;
  windowActivities: WindowActivityItem[];
  goalSeconds: number;
}) {
  const rows = useMemo(() => rangeRows(normalizeTimeSeries(dashboard.time_series), period, goalSeconds), [dashboard.time_series, period, goalSeconds]);
  const figures = useMemo(() => rangeFigures(rows, dashboard, period, goalSeconds), [rows, dashboard, period, goalSeconds]);
  const narrative = useMemo(
    () => rangeNarrative({ period, rows, goalPercent: figures.goalPercent, focusRate: figures.focusRate }),
    [period, rows, figures],
  );
  const groups = useMemo(() => groupActivitiesByApp(windowActivities), [windowActivities]);
  const topFocus = useMemo(() => topBy(groups, (g) => g.relatedSeconds), [groups]);
  const topUnrelated = useMemo(() => topBy(groups, (g) => g.unrelatedSeconds), [groups]);
  const goalDayCount = figures.goalDays;

  return (
    <section aria-label={`${period} dashboard`} className="mt-4 space-y-3.5">
      <div className="grid grid-cols-2 gap-3.5 xl:grid-cols-4">
        <StatCard
          label={`${period === 'weekly' ? 'This week' : 'This month'} focus`}
          value={formatHoursMinutes(figures.focusTotal)}
          caption={`${formatPercent(figures.goalPercent)} of ${formatHoursMinutes(figures.plannedFocus)} planned focus`}
        />
        <StatCard
          label="Average per day"
          value={formatHoursMinutes(figures.averagePerDay)}
          caption={`${goalDayCount} ${goalDayCount === 1 ? 'day' : 'days'} reached the daily goal`}
        />
        <StatCard
          label="Focus rate"
          value={formatPercent(figures.focusRate)}
          caption={`${formatHoursMinutes(figures.activeTotal)} active time measured`}
        />
        <StatCard
          label="Best day"
          value={formatHoursMinutes(figures.bestDay?.focusSeconds ?? 0)}
          caption={figures.bestDay?.label ?? 'No active day yet'}
        />
      </div>

      <FocusRhythm period={period} rows={rows} goalSeconds={goalSeconds} scale={figures.barScale} />

      <div className={joinClassNames(cardClass, 'mt-0')} data-testid="range-readout">
        <h3 className="text-sm font-semibold text-ink">Range readout</h3>
        <div className="mt-3 grid grid-cols-3 gap-3">
          <ReadoutTile label="Goal days" value={`${figures.goalDays}/${Math.max(1, rows.length)}`} />
          <ReadoutTile label="Weakest day" value={figures.weakestDay?.label ?? '-'} />
          <ReadoutTile label="Bot risk" value={formatPercent(num(dashboard.bot_risk_score) * 100)} />
        </div>
        <p className="mt-3 text-[13px] leading-relaxed text-ink-secondary" data-testid="range-narrative">
          {narrative}
        </p>
      </div>

      <div className="grid gap-3.5 md:grid-cols-2">
        <TopAppsCard title="Top focus apps" rows={topFocus} tone="focus" />
        <TopAppsCard title="Top unrelated apps" rows={topUnrelated} tone="danger" />
      </div>
    </section>
  );
}

function topBy(groups: AppGroup[], value: (g: AppGroup) => number): { app: string; seconds: number }[] {
  return groups
    .filter((g) => value(g) > 0)
    .map((g) => ({ app: g.app, seconds: value(g) }))
    .sort((a, b) => b.seconds - a.seconds)
    .slice(0, 4);
}

function StatCard({ label, value, caption }: { label: string; value: string; caption: string }) {
  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid="stat-card">
      <p className="text-xs font-medium text-muted">{label}</p>
      <p className="mt-1 text-xl font-semibold text-ink tabular-nums">{value}</p>
      <p className={`${captionClass} mt-0.5 truncate`} title={caption}>
        {caption}
      </p>
    </div>
  );
}

function ReadoutTile({ label, value }: { label: string; value: string }) {
  return (
    <div className="min-w-0 rounded-sm bg-well px-3 py-2">
      <p className="text-[11px] text-muted">{label}</p>
      <p className="mt-0.5 truncate text-sm font-semibold text-ink" title={value}>
        {value}
      </p>
    </div>
  );
}

function FocusRhythm({ period, rows, goalSeconds, scale }: { period: RangePeriod; rows: RangeRow[]; goalSeconds: number; scale: number }) {
  const goalAt = Math.min(100, (goalSeconds / scale) * 100);
  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid="focus-rhythm">
      <div className="flex flex-wrap items-start justify-between gap-2">
        <div>
          <h3 className="text-sm font-semibold text-ink">Focus rhythm</h3>
          <p className={captionClass}>Daily bars compare focused time against unrelated active time. The marker shows your daily goal.</p>
        </div>
        <div className="flex items-center gap-3 text-xs text-muted">
          <span className="flex items-center gap-1">
            <span className="size-2 rounded-full bg-accent" /> Focus
          </span>
          <span className="flex items-center gap-1">
            <span className="size-2 rounded-full bg-danger" /> Unrelated
          </span>
        </div>
      </div>
      {rows.length === 0 ? (
        <p className={`${captionClass} mt-3`}>No range data yet.</p>
      ) : (
        <div className="mt-3 overflow-x-auto pb-1">
          <div className="flex gap-1.5">
            {rows.map((r, i) => (
              <div key={i} className={joinClassNames('shrink-0', period === 'weekly' ? 'w-14' : 'w-7')}>
                <div
                  className="relative flex h-36 flex-col justify-end overflow-hidden rounded-sm bg-well"
                  title={`${r.label}: focus ${formatHoursMinutes(r.focusSeconds)}, unrelated ${formatHoursMinutes(r.unrelatedSeconds)}`}
                  data-testid="rhythm-column"
                >
                  <div className="absolute inset-x-0 border-t border-dashed border-accent/50" style={{ bottom: `${goalAt}%` }} />
                  <div className="w-full bg-accent" style={{ height: `${(r.focusSeconds / scale) * 100}%` }} />
                  <div className="w-full bg-danger/80" style={{ height: `${(r.unrelatedSeconds / scale) * 100}%` }} />
                </div>
                <p className="mt-1 truncate text-center text-[10px] text-dim" title={r.label}>
                  {r.shortLabel}
                </p>
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

function TopAppsCard({ title, rows, tone }: { title: string; rows: { app: string; seconds: number }[]; tone: 'focus' | 'danger' }) {
  const scale = Math.max(1, ...rows.map((r) => r.seconds));
  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid={tone === 'danger' ? 'top-unrelated-apps' : 'top-focus-apps'}>
      <h3 className="text-sm font-semibold text-ink">{title}</h3>
      {rows.length === 0 ? (
        <p className={`${captionClass} mt-2`}>No app activity for this range yet.</p>
      ) : (
        <ul className="mt-2 space-y-2">
          {rows.map((r) => (
            <li key={r.app}>
              <div className="flex items-baseline justify-between gap-2">
                <span className="truncate text-[13px] text-ink" title={r.app}>
                  {r.app}
                </span>
                <span className={joinClassNames('shrink-0 text-xs tabular-nums', tone === 'danger' ? 'text-danger-text' : 'text-accent-muted')}>
                  {formatHoursMinutes(r.seconds)}
                </span>
              </div>
              <div className="mt-1 h-[3px] overflow-hidden rounded-full bg-chart-bar">
                <div className={joinClassNames('h-full rounded-full', tone === 'danger' ? 'bg-danger' : 'bg-accent')} style={{ width: `${(r.seconds / scale) * 100}%` }} />
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
