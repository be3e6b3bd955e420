import { ViewHead } from '../../components/ViewHead';
import { joinClassNames } from '../../lib/classNames';
import { AiEngineTab } from './AiEngineTab';
import { GoalTab } from './GoalTab';
import { LogsTab } from './LogsTab';
import { ReportTab } from './ReportTab';

export type SettingsTab = 'goal' | 'ai-engine' | 'report' | 'logs';

const TABS: { id: SettingsTab; label: string }[] = [
  { id: 'goal', label: 'Goal' },
  { id: 'ai-engine', label: 'AI Engine' },
  { id: 'report', label: 'Report' },
  { id: 'logs', label: 'Logs' },
];

/** Only the active tab exists; opening a tab mounts it afresh and loads its data. */
export function SettingsView({ tab, onTabChange }: { tab: SettingsTab; onTabChange: (tab: SettingsTab) => void }) {
  return (
    <section>
      <ViewHead title="Settings" caption="Goals, AI, reports, and capture logs.">
        <div role="tablist" aria-label="Settings sections" className="inline-flex rounded-md bg-well p-0.5">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={t.id === tab}
              onClick={() => onTabChange(t.id)}
              className={joinClassNames(
                'rounded-sm px-3 py-1 text-xs font-medium transition outline-none',
                t.id === tab ? 'bg-panel text-ink shadow-sm' : 'text-muted hover:text-ink',
              )}
            >
              {t.label}
            </button>
          ))}
        </div>
      </ViewHead>
      <div role="tabpanel">
        {tab === 'goal' && <GoalTab key="goal" />}
        {tab === 'ai-engine' && <AiEngineTab key="ai-engine" />}
        {tab === 'report' && <ReportTab key="report" />}
        {tab === 'logs' && <LogsTab key="logs" />}
      </div>
    </section>
  );
}
