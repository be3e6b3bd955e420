import { ViewHead } from '../../components/ViewHead';
import { cardClass, captionClass } from '../../lib/classNames';

// The Reports view's slot; the view itself replaces this file.
export function ReportsView() {
  return (
    <section className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <ViewHead title="Reports" />
      <div className={cardClass}>
        <p className={captionClass}>The reports view is not built yet.</p>
      </div>
    </section>
  );
}
