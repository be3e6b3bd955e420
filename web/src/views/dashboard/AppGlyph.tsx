import type { CSSProperties } from 'react';

import { appGlyphHue, appGlyphLetter } from './dashboardLogic';

/** A 24 px rounded square with the app's first letter on a hue of its own. */
export function AppGlyph({ app }: { app: string }) {
  const hue = appGlyphHue(app);
  const style = { '--glyph-hue': hue, '--glyph-hue-2': (hue + 40) % 360 } as CSSProperties;
  return (
    <span
      aria-hidden="true"
      data-hue={hue}
      className="app-glyph inline-flex size-6 shrink-0 items-center justify-center rounded-md text-[11px] font-semibold text-ink-secondary"
      style={style}
    >
      {appGlyphLetter(app)}
    </span>
  );
}
