import type { ReactNode } from 'react';

import type { InsightReport } from './AiInsightCard';

const NO_REPORTS: InsightReport[] = [];

/**
 * The stored reports the AI insight looks in, and the time-allocation chart
 * it shows for one. The report list and its chart belong to the Reports
 * view's provider; until that is in place there are none.
 */
export function useDayReports(): { list: InsightReport[]; allocation?: (report: InsightReport) => ReactNode } {
  return { list: NO_REPORTS };
}
