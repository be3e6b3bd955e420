import { useMemo, type ReactNode } from 'react';

import { captionClass, cardClass, joinClassNames } from '../../lib/classNames';
import { extractReportDigest } from './dashboardLogic';

/** What the insight reads of a stored report. */
export interface InsightReport {
  report_type?: string;
  period_start?: string;
  markdown?: string;
  activities?: unknown[];
}

/** The first daily report of the day `dayKey` ("YYYY-MM-DD"), or null. */
export function dailyReportOf<R extends InsightReport>(reports: readonly R[] | null | undefined, dayKey: string): R | null {
  return reports?.find((r) => r.report_type === 'daily' && r.period_start === dayKey) ?? null;
}

/**
 * The day's report digest (summary, highlights, time allocation) when a
 * daily report with a summary exists, else the rule-based text.
 */
export function AiInsightCard<R extends InsightReport>({
  report,
  fallback,
  allocation,
  loading = false,
}: {
  report: R | null;
  fallback: string;
  allocation?: (report: R) => ReactNode;
  /** The report list has not answered yet: no report can be told from none. */
  loading?: boolean;
}) {
  const digest = useMemo(() => (report ? extractReportDigest(report.markdown) : null), [report]);
  const hasSummary = Boolean(digest?.summary);
  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid="ai-insight">
      <h3 className="flex items-center gap-1.5 text-sm font-semibold text-ink">
        AI insight
        <span aria-hidden="true" className="inline-flex size-4 items-center justify-center rounded-full bg-accent/15 text-[9px] text-accent">
          ★
        </span>
      </h3>
      {loading ? (
        <p className={`${captionClass} mt-2`} role="status">
          Loading…
        </p>
      ) : report && digest && hasSummary ? (
        <div className="report-doc mt-2 space-y-2 text-[13px] text-ink-secondary select-text">
          <p className="text-[11px] font-semibold tracking-wide text-muted uppercase">Summary</p>
          <p>{digest.summary}</p>
          {digest.highlights.length > 0 ? (
            <>
              <p className="text-[11px] font-semibold tracking-wide text-muted uppercase">Highlights</p>
              <ul className="list-disc space-y-1 pl-5">
                {digest.highlights.map((h, i) => (
                  <li key={i}>{h}</li>
                ))}
              </ul>
            </>
          ) : null}
          {Array.isArray(report.activities) && report.activities.length > 0 && allocation ? (
            <>
              <p className="text-[11px] font-semibold tracking-wide text-muted uppercase">Time allocation</p>
              {allocation(report)}
            </>
          ) : null}
        </div>
      ) : (
        <p className="mt-2 text-[13px] text-ink-secondary">{fallback}</p>
      )}
    </div>
  );
}
