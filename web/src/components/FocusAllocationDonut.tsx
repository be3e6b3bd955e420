import { Cell, Pie, PieChart, Tooltip } from 'recharts';

import type { ActivityShare } from '../bridge/types';
import { formatHoursMinutes } from '../lib/format';

export interface DonutSlice {
  label: string;
  seconds: number;
  percent: number;
  value: number;
  color: string;
}

const HUES = [210, 165, 35, 280, 12, 200];
export const OTHER_COLOR = '#9aa3b2';

const isOther = (a: ActivityShare) => String(a.label ?? '').trim().toLowerCase() === 'other';
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * The donut's slices: rows by time (then share), "other" rows grey and last;
 * colours are given by position before rows of no value are dropped.
 */
export function donutSlices(activities: readonly ActivityShare[] | null | undefined): DonutSlice[] {
  const rows = Array.isArray(activities) ? activities : [];
  const named = rows
    .filter((a) => !isOther(a))
    .sort((a, b) => num(b.seconds) - num(a.seconds) || num(b.percent) - num(a.percent));
  const ordered = [...named, ...rows.filter(isOther)];
  return ordered
    .map((a, i) => ({
      label: String(a.label ?? ''),
      seconds: num(a.seconds),
      percent: num(a.percent),
      value: Math.max(0, num(a.percent) > 0 ? num(a.percent) : num(a.seconds)),
      color: isOther(a) ? OTHER_COLOR : `hsl(${HUES[i % HUES.length]} 48% 52%)`,
    }))
    .filter((s) => s.value > 0);
}

const meta = (s: DonutSlice) => `${formatHoursMinutes(s.seconds)} · ${s.percent}%`;

function SliceTooltip({ active, payload }: { active?: boolean; payload?: { payload?: DonutSlice }[] }) {
  const slice = payload?.[0]?.payload;
  if (!active || !slice) return null;
  return (
    <div className="rounded-sm border border-border/60 bg-panel px-2 py-1 text-xs shadow-sm">
      <div className="font-medium text-ink">{slice.label}</div>
      <div className="font-mono text-muted">{meta(slice)}</div>
    </div>
  );
}

/** The time-allocation donut with its legend; nothing when no row has a value. */
export function FocusAllocationDonut({
  activities,
  animate = true,
}: {
  activities: readonly ActivityShare[] | null | undefined;
  animate?: boolean;
}) {
  const slices = donutSlices(activities);
  if (!slices.length) return null;
  return (
    <div className="report-focus-pie">
      <PieChart width={220} height={200} className="report-focus-pie-chart">
        <Pie
          data={slices}
          dataKey="value"
          nameKey="label"
          cx="50%"
          cy="50%"
          innerRadius={48}
          outerRadius={78}
          paddingAngle={1.5}
          stroke="none"
          isAnimationActive={animate}
        >
          {slices.map((s, i) => (
            <Cell key={i} fill={s.color} />
          ))}
        </Pie>
        <Tooltip content={<SliceTooltip />} isAnimationActive={false} />
      </PieChart>
      <ul className="report-focus-pie-legend">
        {slices.map((s, i) => (
          <li key={i} className="report-focus-pie-item">
            <span className="report-focus-pie-swatch" style={{ backgroundColor: s.color }} />
            <span className="report-focus-pie-label" title={s.label}>
              {s.label}
            </span>
            <span className="report-focus-pie-meta">{meta(s)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
