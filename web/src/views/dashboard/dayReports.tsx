import { lazy, Suspense, useCallback } from 'react';

import type { ReportDto } from '../../bridge/types';
import { useReportGeneration } from '../../providers/ReportGenerationProvider';

const InsightAllocation = lazy(() => import('./InsightAllocation'));

/** The stored reports the AI insight looks in, and the time-allocation chart it shows for one. */
export function useDayReports() {
  const { reports, listState } = useReportGeneration();
  const allocation = useCallback(
    (report: ReportDto) => (
      <Suspense fallback={<div className="h-[200px]" />}>
        <InsightAllocation activities={report.activities} />
      </Suspense>
    ),
    [],
  );
  return { list: reports, loading: listState === 'loading', allocation };
}
