import { PERIODS } from '../../bridge/dashboardTypes';
import { joinClassNames } from '../../lib/classNames';
import { usePerformanceDashboard } from '../../providers/PerformanceDashboardProvider';

const stepClass =
  'inline-flex size-7 items-center justify-center rounded-sm text-base text-ink-secondary transition hover:bg-raised disabled:cursor-not-allowed disabled:opacity-35 disabled:hover:bg-transparent outline-none';

/** A view's title, the day stepper and the period switch (shared by Dashboard and Performance). */
export function PeriodBar({ title }: { title: string }) {
  const { period, setPeriod, dayOffset, setDayOffset, dayLabel } = usePerformanceDashboard();
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <h2 className="text-lg font-semibold text-ink">{title}</h2>
      <div className="flex flex-wrap items-center gap-2">
        <div className="flex items-center gap-1 rounded-md border border-border/60 bg-panel px-1 py-0.5">
          <button type="button" title="Previous day" aria-label="Previous day" className={stepClass} onClick={() => setDayOffset(dayOffset - 1)}>
            ‹
          </button>
          <span className="px-1 text-xs text-ink-secondary tabular-nums" data-testid="day-label">
            Day of {dayLabel}
          </span>
          <button
            type="button"
            title="Next day"
            aria-label="Next day"
            className={stepClass}
            disabled={dayOffset >= 0}
            onClick={() => setDayOffset(Math.min(0, dayOffset + 1))}
          >
            ›
          </button>
        </div>
        <div className="flex items-center gap-0.5 rounded-md bg-well p-0.5" role="group" aria-label="Period">
          {PERIODS.map((p) => (
            <button
              key={p}
              type="button"
              aria-pressed={p === period}
              onClick={() => setPeriod(p)}
              className={joinClassNames(
                'rounded-sm px-2.5 py-1 text-xs capitalize transition outline-none',
                p === period ? 'bg-panel font-semibold text-accent shadow-sm' : 'text-muted hover:text-ink',
              )}
            >
              {p}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
