import { useMemo } from 'react';

import type { WindowActivityItem } from '../../bridge/dashboardTypes';
import { captionClass } from '../../lib/classNames';
import { formatHoursMinutes } from '../../lib/format';
import { groupActivitiesByApp } from '../dashboard/dashboardLogic';

/** Active seconds per app, split into focus-related and unrelated. */
export function AppStatistics({ rows }: { rows: WindowActivityItem[] }) {
  const groups = useMemo(() => groupActivitiesByApp(rows), [rows]);
  if (groups.length === 0) return <p className={captionClass}>No per-app activity for this range.</p>;
  const largest = Math.max(1, ...groups.map((g) => g.relatedSeconds + g.unrelatedSeconds));
  return (
    <div data-testid="app-statistics">
      <h3 className="text-sm font-semibold text-ink">Statistics</h3>
      <p className={captionClass}>
        Active seconds per window sample, grouped by app. Web browsers are keyed as browser name + host name, so time
        splits by site. Green = focus-related, red = unrelated.
      </p>
      <ul className="mt-3 space-y-2">
        {groups.map((g) => {
          const total = g.relatedSeconds + g.unrelatedSeconds;
          return (
            <li key={g.app} className="flex items-center gap-3" data-testid="statistic-row">
              <span className="w-32 shrink-0 truncate text-[13px] text-ink" title={g.app}>
                {g.app}
              </span>
              <div className="min-w-0 flex-1">
                <div
                  className="flex h-2 overflow-hidden rounded-full"
                  style={{ width: `${(total / largest) * 100}%` }}
                  title={`Related ${formatHoursMinutes(g.relatedSeconds)} · unrelated ${formatHoursMinutes(g.unrelatedSeconds)}`}
                >
                  {g.relatedSeconds > 0 ? <div className="h-full min-w-[2px] bg-success" style={{ flex: `${g.relatedSeconds} 1 0` }} /> : null}
                  {g.unrelatedSeconds > 0 ? <div className="h-full min-w-[2px] bg-danger" style={{ flex: `${g.unrelatedSeconds} 1 0` }} /> : null}
                </div>
              </div>
              <div className="shrink-0 text-right text-xs tabular-nums">
                <div>
                  <span className="text-success-text">{formatHoursMinutes(g.relatedSeconds)}</span>
                  <span className="text-dim"> · </span>
                  <span className="text-danger-text">{formatHoursMinutes(g.unrelatedSeconds)}</span>
                </div>
                <div className="text-[11px] text-muted">total {formatHoursMinutes(total)}</div>
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
