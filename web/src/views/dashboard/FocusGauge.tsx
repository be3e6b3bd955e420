import { cardClass, joinClassNames } from '../../lib/classNames';

const R = 42;
const CIRCUMFERENCE = 2 * Math.PI * R;

const hours = (seconds: number) => (Math.max(0, seconds) / 3600).toFixed(1);

/** The ring of the day's goal share, with the focus and goal hours beside it. */
export function FocusGauge({ percent, focusSeconds, goalSeconds }: { percent: number; focusSeconds: number; goalSeconds: number }) {
  const shown = Math.max(0, Math.round(percent));
  const arc = Math.min(100, Math.max(0, percent)) / 100;
  return (
    <div className={joinClassNames(cardClass, 'mt-0 flex items-center gap-5')} data-testid="focus-gauge">
      <div className="relative size-28 shrink-0">
        <svg viewBox="0 0 100 100" className="size-full -rotate-90" aria-hidden="true">
          <defs>
            <linearGradient id="focusGaugeGradient" x1="0" y1="0" x2="1" y2="0">
              <stop offset="0%" style={{ stopColor: 'var(--pm-accent-muted)' }} />
              <stop offset="100%" style={{ stopColor: 'var(--pm-accent)' }} />
            </linearGradient>
          </defs>
          <circle cx="50" cy="50" r={R} fill="none" strokeWidth="8" style={{ stroke: 'var(--pm-muted)', strokeOpacity: 0.2 }} />
          <circle
            cx="50"
            cy="50"
            r={R}
            fill="none"
            strokeWidth="8"
            strokeLinecap="round"
            stroke="url(#focusGaugeGradient)"
            strokeDasharray={CIRCUMFERENCE}
            strokeDashoffset={CIRCUMFERENCE * (1 - arc)}
            style={{ transition: 'stroke-dashoffset 500ms ease-out' }}
          />
        </svg>
        <div className="absolute inset-0 flex flex-col items-center justify-center">
          <span className="text-xl font-semibold text-ink tabular-nums" data-testid="gauge-percent">
            {shown}%
          </span>
          <span className="text-[11px] text-muted">of goal</span>
        </div>
      </div>
      <div className="min-w-0">
        <p className="text-xs font-medium text-muted">Daily focus goal</p>
        <p className="mt-1 text-lg font-semibold text-ink tabular-nums">
          {hours(focusSeconds)}h / {hours(goalSeconds)}h
        </p>
        {percent > 100 ? <p className="mt-1 text-xs text-success-text">Goal reached — {shown}% of target</p> : null}
      </div>
    </div>
  );
}
