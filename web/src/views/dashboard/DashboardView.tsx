import { ViewHead } from '../../components/ViewHead';
import { cardClass, captionClass } from '../../lib/classNames';

// The Dashboard view's slot; the view itself replaces this file.
export function DashboardView({ onOpenSettings }: { onOpenSettings: () => void }) {
  return (
    <section>
      <ViewHead title="Dashboard" />
      <div className={cardClass}>
        <p className={captionClass}>The dashboard is not built yet.</p>
        <button type="button" className="mt-2 text-xs text-accent" onClick={onOpenSettings}>
          Open settings
        </button>
      </div>
    </section>
  );
}
