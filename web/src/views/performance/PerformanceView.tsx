import { ViewHead } from '../../components/ViewHead';
import { cardClass, captionClass } from '../../lib/classNames';

// The Performance view's slot; the view itself replaces this file.
export function PerformanceView() {
  return (
    <section>
      <ViewHead title="Performance" />
      <div className={cardClass}>
        <p className={captionClass}>The performance view is not built yet.</p>
      </div>
    </section>
  );
}
