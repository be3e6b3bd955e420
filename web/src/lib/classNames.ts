import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins the truthy class parts; a later utility class wins over an earlier one. */
export function joinClassNames(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}

export const cardClass = 'mt-3.5 min-w-0 rounded-md border border-border/50 bg-panel p-4';
export const captionClass = 'text-xs text-muted';
export const primaryButtonClass =
  'inline-flex items-center justify-center rounded-sm bg-accent px-3 py-1.5 text-xs font-medium text-white transition hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-40 outline-none';
export const secondaryButtonClass =
  'inline-flex items-center justify-center rounded-sm bg-well px-3 py-1.5 text-xs font-medium text-ink-secondary transition hover:bg-raised hover:text-ink disabled:cursor-not-allowed disabled:opacity-40 outline-none';
export const inputClass =
  'w-full select-text rounded-sm border-0 bg-well px-2.5 py-1.5 text-xs text-ink placeholder:text-dim outline-none focus-visible:bg-raised';
