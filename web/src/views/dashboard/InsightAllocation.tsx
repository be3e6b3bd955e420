import type { ActivityShare } from '../../bridge/types';
import { FocusAllocationDonut } from '../../components/FocusAllocationDonut';
import '../../components/ReportDocument.css';

// Loaded on demand: the chart library is needed only when a report of the
// shown day has a time allocation.
export default function InsightAllocation({ activities }: { activities: readonly ActivityShare[] }) {
  return <FocusAllocationDonut activities={activities} animate />;
}
