import { useEffect, useRef } from 'react';

import { joinClassNames } from '../../lib/classNames';
import { num, type NormalizedBucket } from '../dashboard/dashboardLogic';

/** Scrolls `strip` sideways so that the middle of `column` sits at the middle of its visible width. */
function centreInStrip(strip: HTMLElement, column: HTMLElement): void {
  const box = strip.getBoundingClientRect();
  const col = column.getBoundingClientRect();
  const offset = col.left + col.width / 2 - (box.left + strip.clientLeft + strip.clientWidth / 2);
  const left = Math.max(0, strip.scrollLeft + offset);
  if (typeof strip.scrollTo === 'function') strip.scrollTo({ left, behavior: 'smooth' });
  else strip.scrollLeft = left;
}

/** One column per chart bucket: untracked from the top, tracked from the bottom, focus and unrelated within it. */
export function ActivityChart({ buckets, daily, follow }: { buckets: NormalizedBucket[]; daily: boolean; follow: boolean }) {
  const stripRef = useRef<HTMLDivElement>(null);
  const currentRef = useRef<HTMLDivElement>(null);

  // While today is shown, every new set of buckets brings the current column
  // back to the centre of the strip. Only the strip scrolls, sideways: the
  // page stays where the reader left it.
  useEffect(() => {
    const strip = stripRef.current;
    const column = currentRef.current;
    if (follow && strip && column) centreInStrip(strip, column);
  }, [buckets, follow]);

  const column = daily ? 'w-1' : 'w-6';
  const gap = daily ? 'gap-px' : 'gap-2';
  return (
    <div ref={stripRef} className="mt-4 overflow-x-auto pt-3 pb-1" data-testid="activity-chart">
      <div className={joinClassNames('flex items-end', gap, daily ? 'h-12' : 'h-40')}>
        {buckets.map((b, i) => {
          const sum = b.greenPct + b.redPct;
          const n = b.trackedPct * b.activePct;
          const g = sum > 0 ? (n * b.greenPct) / sum : 0;
          const r = sum > 0 ? (n * b.redPct) / sum : 0;
          return (
            <div
              key={i}
              ref={b.isCurrent ? currentRef : undefined}
              data-testid="chart-column"
              data-current={b.isCurrent || undefined}
              title={`${b.label ?? ''} | tracked ${(b.trackedPct * 100).toFixed(0)}% | activity ${num(b.activity_count)} | bucket ${b.bucketSecs}s`}
              className={joinClassNames('relative h-full shrink-0', column, b.hour_label ? 'border-l border-border' : '')}
            >
              <div className="absolute inset-x-0 top-0 bg-[color-mix(in_srgb,var(--pm-ink)_6%,transparent)]" style={{ height: `${b.untrackedPct * 100}%` }} />
              {b.trackedPct > 0 ? <div className="absolute inset-x-0 bottom-0 bg-chart-tracked" style={{ height: `${b.trackedPct * 100}%` }} /> : null}
              <div className="absolute inset-x-0 bottom-0 bg-success" style={{ height: `${g * 100}%` }} />
              <div className="absolute inset-x-0 bg-danger" style={{ bottom: `${g * 100}%`, height: `${r * 100}%` }} />
              {b.isCurrent ? <div className="absolute -top-3 left-1/2 h-2 w-0.5 -translate-x-1/2 bg-chart-cursor" aria-hidden="true" /> : null}
            </div>
          );
        })}
      </div>
      <div className={joinClassNames('mt-1 flex', gap)} aria-hidden="true">
        {buckets.map((b, i) => (
          <div key={i} className={joinClassNames('relative h-3 shrink-0', column)}>
            {b.hour_label ? <span className="absolute left-0 font-mono text-[9px] whitespace-nowrap text-dim">{b.hour_label}</span> : null}
          </div>
        ))}
      </div>
    </div>
  );
}
