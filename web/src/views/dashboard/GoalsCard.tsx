import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import { invoke } from '../../bridge';
import type { AppSettings } from '../../bridge/types';
import { cardClass, captionClass, joinClassNames } from '../../lib/classNames';
import { useMountedRef } from '../../lib/hooks';

/** The goal text of the settings, read each time the card is shown, cut to three lines. */
export function GoalsCard({ onOpenSettings }: { onOpenSettings: () => void }) {
  // null until the settings answer: no answer yet is not "no goals".
  const [goal, setGoal] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  const textRef = useRef<HTMLParagraphElement>(null);
  const mounted = useMountedRef();

  useEffect(() => {
    invoke<AppSettings>('get_app_settings').then(
      (s) => {
        if (mounted.current) setGoal(typeof s?.goal === 'string' ? s.goal : '');
      },
      () => {
        if (mounted.current) setGoal('');
      },
    );
  }, [mounted]);

  useLayoutEffect(() => {
    const el = textRef.current;
    if (el && !expanded) setOverflows(el.scrollHeight > el.clientHeight + 1);
  }, [goal, expanded]);

  return (
    <div className={joinClassNames(cardClass, 'mt-0')} data-testid="goals-card">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-ink">Goals</h3>
        <button type="button" title="Edit in Settings" className="text-xs font-medium text-accent hover:underline outline-none" onClick={onOpenSettings}>
          Edit
        </button>
      </div>
      {goal === null ? (
        <p className={`${captionClass} mt-2`} role="status">
          Loading…
        </p>
      ) : goal.trim() ? (
        <>
          <p ref={textRef} className={`mt-2 text-[13px] whitespace-pre-wrap text-ink-secondary select-text ${expanded ? '' : 'line-clamp-3'}`}>
            {goal}
          </p>
          {overflows || expanded ? (
            <button type="button" className="mt-1 text-xs text-accent hover:underline outline-none" onClick={() => setExpanded((v) => !v)}>
              {expanded ? 'Show less' : 'Show more'}
            </button>
          ) : null}
        </>
      ) : (
        <p className={`${captionClass} mt-2`}>No goals yet. Add focus criteria in Settings.</p>
      )}
    </div>
  );
}
