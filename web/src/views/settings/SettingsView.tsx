import { ViewHead } from '../../components/ViewHead';
import { cardClass, captionClass } from '../../lib/classNames';

export type SettingsTab = 'goal' | 'ai-engine' | 'report' | 'logs';

export function SettingsView(_props: { tab: SettingsTab; onTabChange: (tab: SettingsTab) => void }) {
  return (
    <section>
      <ViewHead title="Settings" caption="Goals, AI, reports, and capture logs." />
      <div className={cardClass}>
        <p className={captionClass}>Loading…</p>
      </div>
    </section>
  );
}
