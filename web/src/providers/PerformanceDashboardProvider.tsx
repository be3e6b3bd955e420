import type { ReactNode } from 'react';

// Shared dashboard data of the Dashboard and Performance views (mounted only
// while one of them is shown). A pass-through until those views arrive.
export function PerformanceDashboardProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
