import type { ReactNode } from 'react';

/** A modal box over a dimmed backdrop; a click on the backdrop asks to close. */
export function Modal({
  labelledBy,
  onBackdrop,
  children,
  className = 'max-w-md',
  blur = false,
}: {
  labelledBy: string;
  onBackdrop: () => void;
  children: ReactNode;
  className?: string;
  blur?: boolean;
}) {
  return (
    <div
      className={`fixed inset-0 z-40 flex items-center justify-center bg-black/40 p-6 ${blur ? 'backdrop-blur-sm' : ''}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        className={`w-full rounded-md border border-border bg-panel p-5 shadow-xl ${className}`}
      >
        {children}
      </div>
    </div>
  );
}
