import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';

import { invoke } from '../../bridge';
import type { Period, WindowActivityItem } from '../../bridge/dashboardTypes';
import { joinClassNames } from '../../lib/classNames';
import { formatHoursMinutes, localDateKey } from '../../lib/format';
import { useMountedRef } from '../../lib/hooks';
import { AppGlyph } from './AppGlyph';
import { relativeTime } from './dashboardLogic';

export type Tone = 'focus' | 'danger';

export const POPOVER_ROWS = 10;

// Rows loaded for a popover, by "{today}|{period}|{offset}|{app}|{tone}",
// for as long as the page runs: the key carries today's date, so a new day
// loads afresh. Failures are not kept.
const popoverCache = new Map<string, WindowActivityItem[]>();

/** Forgets every loaded popover (tests start from an empty cache). */
export function clearPopoverCache(): void {
  popoverCache.clear();
}

export function popoverKey(period: Period, dayOffset: number, app: string, tone: Tone): string {
  return `${localDateKey(0)}|${period}|${dayOffset}|${app}|${tone}`;
}

/** One row of a top list: glyph, name, bar and time; hovering shows the app's latest windows. */
export function AppActivityItem({
  app,
  seconds,
  scale,
  tone,
  period,
  dayOffset,
}: {
  app: string;
  seconds: number;
  scale: number;
  tone: Tone;
  period: Period;
  dayOffset: number;
}) {
  const itemRef = useRef<HTMLLIElement>(null);
  const request = useRef(0);
  const mounted = useMountedRef();
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const [rows, setRows] = useState<WindowActivityItem[]>([]);

  const onEnter = () => {
    setOpen(true);
    const key = popoverKey(period, dayOffset, app, tone);
    const cached = popoverCache.get(key);
    if (cached) {
      request.current += 1;
      setRows(cached);
      setLoading(false);
      return;
    }
    const id = ++request.current;
    setRows([]);
    setLoading(true);
    invoke<WindowActivityItem[]>('get_window_activities', {
      period,
      dayShift: dayOffset,
      limit: POPOVER_ROWS,
      appFilter: app,
      unrelatedOnly: tone === 'danger',
    }).then(
      (answer) => {
        if (!mounted.current || id !== request.current) return;
        const list = (Array.isArray(answer) ? answer : []).slice(0, POPOVER_ROWS);
        popoverCache.set(key, list);
        setRows(list);
        setLoading(false);
      },
      (e) => {
        console.error('Failed to load the app activities:', e);
        if (!mounted.current || id !== request.current) return;
        setRows([]);
        setLoading(false);
      },
    );
  };

  const onLeave = () => {
    request.current += 1; // an answer still under way is dropped
    setOpen(false);
    setLoading(false);
  };

  const width = `${Math.min(100, (Math.max(0, seconds) / Math.max(1, scale)) * 100)}%`;
  return (
    <li
      ref={itemRef}
      onMouseEnter={onEnter}
      onMouseLeave={onLeave}
      data-testid={`app-item-${tone}`}
      className="flex items-center gap-2.5 rounded-sm px-1.5 py-1.5 transition hover:bg-well"
    >
      <AppGlyph app={app} />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline justify-between gap-2">
          <span className="truncate text-[13px] text-ink" title={app}>
            {app}
          </span>
          <span className={joinClassNames('shrink-0 text-xs tabular-nums', tone === 'danger' ? 'text-danger-text' : 'text-ink-secondary')}>
            {formatHoursMinutes(seconds)}
          </span>
        </div>
        <div className="mt-1 h-[3px] overflow-hidden rounded-full bg-chart-bar">
          <div className={joinClassNames('h-full rounded-full', tone === 'danger' ? 'bg-danger' : 'bg-accent')} style={{ width }} />
        </div>
      </div>
      {open ? <AppActivityPopover anchor={itemRef} app={app} tone={tone} loading={loading} rows={rows} /> : null}
    </li>
  );
}

const GAP = 8;

/** The hover card: fixed above everything, never catching the pointer, flipped and clamped into the window. */
export function AppActivityPopover({
  anchor,
  app,
  tone,
  loading,
  rows,
}: {
  anchor: RefObject<HTMLElement | null>;
  app: string;
  tone: Tone;
  loading: boolean;
  rows: WindowActivityItem[];
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    const item = anchor.current?.getBoundingClientRect();
    const box = ref.current?.getBoundingClientRect();
    if (!item || !box) return;
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    let left = item.right + GAP;
    if (left + box.width > vw - GAP) left = item.left - box.width - GAP;
    left = Math.max(GAP, Math.min(left, vw - box.width - GAP));
    let top = item.top;
    if (top + box.height > vh - GAP) top = vh - box.height - GAP;
    top = Math.max(GAP, top);
    setPlace({ left, top });
  }, [anchor, rows, loading]);

  return createPortal(
    <div
      ref={ref}
      role="tooltip"
      data-testid="app-popover"
      className="pointer-events-none fixed z-[80] w-[min(22rem,calc(100vw-1rem))] rounded-md border border-border bg-panel p-3 shadow-xl"
      style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
    >
      <div className={joinClassNames('mb-2 text-[11px] font-semibold tracking-wide uppercase', tone === 'danger' ? 'text-danger-text' : 'text-accent-muted')}>
        {app}
      </div>
      {loading ? (
        <p className="text-xs text-muted">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="text-xs text-muted">No detailed activities for this range.</p>
      ) : (
        <ul className="max-h-56 space-y-1.5 overflow-y-auto">
          {rows.map((row, i) => {
            const label = row.activity_label?.trim() || row.window_title?.trim() || 'Activity';
            return (
              <li key={`${row.timestamp ?? ''}|${row.window_title ?? ''}|${i}`} className="flex items-baseline gap-2 text-xs">
                <span className="w-20 shrink-0 text-dim" title={row.timestamp ?? ''}>
                  {relativeTime(row.timestamp ?? '')}
                </span>
                <span className="min-w-0 flex-1 truncate text-ink-secondary" title={label}>
                  {label}
                </span>
                <span className="shrink-0 text-muted tabular-nums">{formatHoursMinutes(row.active_seconds)}</span>
              </li>
            );
          })}
        </ul>
      )}
    </div>,
    document.body,
  );
}
