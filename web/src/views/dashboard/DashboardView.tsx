import { useMemo } from 'react';

import type { DashboardResponse, Period, WindowActivityItem } from '../../bridge/dashboardTypes';
import { LoadingState } from '../../components/LoadingState';
import { cardClass, captionClass, joinClassNames } from '../../lib/classNames';
import { usePerformanceDashboard } from '../../providers/PerformanceDashboardProvider';
import { AiInsightCard, dailyReportOf } from './AiInsightCard';
import { AppActivityItem } from './AppActivityItem';
import { FocusedTimeCard } from './FocusedTimeCard';
import { FocusGauge } from './FocusGauge';
import { GoalsCard } from './GoalsCard';
import { PeriodBar } from './PeriodBar';
import { RangeDashboard } from './RangeDashboard';
import { useDayReports } from './dayReports';
import {
  goalSecondsOf,
  groupActivitiesByApp,
  hourlyFocusSeconds,
  normalizeTimeSeries,
  num,
  ruleBasedInsight,
  type AppGroup,
} from './dashboardLogic';

const TOP = 4;

/** The first view: a day's focus, or the 7 or 30 days ending at it. */
export function DashboardView({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { period, dayOffset, dayKey, dashboard, windowActivities, status, loaded } = usePerformanceDashboard();
  const goalSeconds = goalSecondsOf(dashboard);
  const focusSeconds = Math.max(0, num(dashboard.working_seconds));
  const goalPercent = period === 'daily' ? num(dashboard.focus_goal_percent) : 0;
  return (
    <section>
      <PeriodBar title="Dashboard" />
      {!loaded ? (
        <LoadingState text={status} className="mt-4" />
      ) : period === 'daily' ? (
        <DailyDashboard
          dayOffset={dayOffset}
          dayKey={dayKey}
          dashboard={dashboard}
          windowActivities={windowActivities}
          goalSeconds={goalSeconds}
          focusSeconds={focusSeconds}
          goalPercent={goalPercent}
          onOpenSettings={onOpenSettings}
        />
      ) : (
        <RangeDashboard period={period} dashboard={dashboard} windowActivities={windowActivities} goalSeconds={goalSeconds} />
      )}
    </section>
  );
}

function DailyDashboard({
  dayOffset,
  dayKey,
  dashboard,
  windowActivities,
  goalSeconds,
  focusSeconds,
  goalPercent,
  onOpenSettings,
}: {
  dayOffset: number;
  dayKey: string;
  dashboard: DashboardResponse;
  windowActivities: WindowActivityItem[];
  goalSeconds: number;
  focusSeconds: number;
  goalPercent: number;
  onOpenSettings: () => void;
}) {
  const period: Period = 'daily';
  const hourly = useMemo(() => hourlyFocusSeconds(normalizeTimeSeries(dashboard.time_series)), [dashboard.time_series]);
  const groups = useMemo(() => groupActivitiesByApp(windowActivities), [windowActivities]);
  const top = useMemo(() => groups.slice(0, TOP), [groups]);
  const topUnrelated = useMemo(
    () =>
      groups
        .filter((g) => g.unrelatedSeconds > 0)
        .sort((a, b) => b.unrelatedSeconds - a.unrelatedSeconds)
        .slice(0, TOP),
    [groups],
  );
  const reports = useDayReports();
  const report = useMemo(() => dailyReportOf(reports.list, dayKey), [reports.list, dayKey]);
  const insight = useMemo(
    () =>
      ruleBasedInsight({ dayOffset, focusActiveSeconds: focusSeconds, focusGoalPercent: goalPercent, hourlyScores: hourly, topRows: top }),
    [dayOffset, focusSeconds, goalPercent, hourly, top],
  );

  return (
    <section aria-label="Daily overview" className="mt-4 space-y-3.5">
      <div className="grid gap-3.5 lg:grid-cols-2">
        <FocusGauge percent={goalPercent} focusSeconds={focusSeconds} goalSeconds={goalSeconds} />
        <FocusedTimeCard dayOffset={dayOffset} focusSeconds={focusSeconds} hourly={hourly} />
      </div>
      <div className="grid gap-3.5 md:grid-cols-2">
        <TopList
          title="Top activities"
          empty="No per-app activity for this day yet."
          rows={top}
          value={(g) => g.relatedSeconds + g.unrelatedSeconds}
          tone="focus"
          period={period}
          dayOffset={dayOffset}
        />
        <TopList
          title="Top unrelated activities"
          empty="No unrelated per-app activity for this day yet."
          rows={topUnrelated}
          value={(g) => g.unrelatedSeconds}
          tone="danger"
          period={period}
          dayOffset={dayOffset}
        />
      </div>
      <div className="grid gap-3.5 md:grid-cols-2">
        <GoalsCard onOpenSettings={onOpenSettings} />
        <AiInsightCard report={report} fallback={insight} allocation={reports.allocation} loading={reports.loading} />
      </div>
    </section>
  );
}

function TopList({
  title,
  empty,
  rows,
  value,
  tone,
  period,
  dayOffset,
}: {
  title: string;
  empty: string;
  rows: AppGroup[];
  value: (g: AppGroup) => number;
  tone: 'focus' | 'danger';
  period: Period;
  dayOffset: number;
}) {
  const scale = Math.max(1, ...rows.map(value));
  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid={tone === 'danger' ? 'top-unrelated' : 'top-activities'}>
      <h3 className="text-sm font-semibold text-ink">{title}</h3>
      {rows.length === 0 ? (
        <p className={`${captionClass} mt-2`}>{empty}</p>
      ) : (
        <ul className="mt-2 space-y-0.5">
          {rows.map((g) => (
            <AppActivityItem key={g.app} app={g.app} seconds={value(g)} scale={scale} tone={tone} period={period} dayOffset={dayOffset} />
          ))}
        </ul>
      )}
    </div>
  );
}
