import type { ReactNode } from 'react';

// Report list and generation state shared with the Reports view. A
// pass-through until that view arrives.
export function ReportGenerationProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
