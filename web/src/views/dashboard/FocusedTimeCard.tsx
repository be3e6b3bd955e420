import { cardClass, captionClass, joinClassNames } from '../../lib/classNames';
import { formatHoursMinutes } from '../../lib/format';
import { longDayLabel } from './dashboardLogic';

const AXIS = [
  { hour: 6, text: '6AM' },
  { hour: 12, text: '12PM' },
  { hour: 18, text: '6PM' },
];

/** The day's focus time and one bar per hour. */
export function FocusedTimeCard({ dayOffset, focusSeconds, hourly }: { dayOffset: number; focusSeconds: number; hourly: readonly number[] }) {
  const max = Math.max(1, ...hourly);
  return (
    <div className={joinClassNames(cardClass, 'mt-0 flex flex-col')} data-testid="focused-time">
      <p className="text-xs font-medium text-muted">{dayOffset === 0 ? 'Today' : longDayLabel(dayOffset)}</p>
      <p className="mt-1 text-2xl font-semibold text-ink tabular-nums">{formatHoursMinutes(focusSeconds)}</p>
      <p className={captionClass}>Focused time</p>
      <div className="mt-3 flex h-16 items-end gap-[3px]" role="list" aria-label="Focus per hour">
        {hourly.map((value, hour) => (
          <div
            key={hour}
            role="listitem"
            title={`${hour}:00 — ${Math.round(value)} focus-sec`}
            className={`min-w-0 flex-1 rounded-t-[2px] ${value > 0.35 * max ? 'bg-accent' : 'bg-chart-muted'}`}
            style={{ height: `${Math.max(value > 0 ? 4 : 3, (value / max) * 100)}%` }}
          />
        ))}
      </div>
      <div className="relative mt-1 h-4 text-[10px] text-dim">
        {AXIS.map(({ hour, text }) => (
          <span key={hour} className="absolute -translate-x-1/2" style={{ left: `${(hour / 24) * 100}%` }}>
            {text}
          </span>
        ))}
      </div>
    </div>
  );
}
