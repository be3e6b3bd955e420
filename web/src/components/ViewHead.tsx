import type { ReactNode } from 'react';

import { captionClass } from '../lib/classNames';

/** A view's title, its caption, and anything placed at the right. */
export function ViewHead({ title, caption, children }: { title: string; caption?: string; children?: ReactNode }) {
  return (
    <div className="flex flex-wrap items-end justify-between gap-3">
      <div className="min-w-0">
        <h1 className="text-lg font-semibold text-ink">{title}</h1>
        {caption ? <p className={captionClass}>{caption}</p> : null}
      </div>
      {children}
    </div>
  );
}
