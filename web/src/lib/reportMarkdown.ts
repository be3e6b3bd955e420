// The report's own small markdown reader. It knows headings (levels 1-3),
// paragraphs, one-line quotes, rules, bulleted and numbered lists, pipe
// tables and three inline marks (bold, italic, code). Nothing else is
// syntax: links, images, fenced code and HTML tags stay text as written, and
// every text ends up as a React text node, never as markup.
import { formatHoursMinutes } from './format';

export interface Run {
  text: string;
  bold?: true;
  italic?: true;
  code?: true;
}

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3; runs: Run[] }
  | { kind: 'paragraph'; runs: Run[] }
  | { kind: 'quote'; runs: Run[] }
  | { kind: 'hr' }
  | { kind: 'list'; ordered: boolean; items: Run[][] }
  | { kind: 'table'; header: Run[][]; rows: Run[][][] };

export interface Section {
  key: string;
  blocks: Block[];
}

const MARKER_OPEN = '<<<FOCUS_TOTAL>>>';
const STAR = 42; // '*'
const TICK = 96; // '`'
const MARKER_CLOSE = '<<<';

/**
 * Takes the first focus-total marker out of the markdown. Gives the markdown
 * without it (runs of three or more line breaks reduced to two) and the
 * marker's trimmed label, or null when there is no marker or its label is empty.
 */
export function extractFocusMarker(markdown: string): { markdown: string; label: string | null } {
  let text = markdown;
  let label: string | null = null;
  const start = text.indexOf(MARKER_OPEN);
  if (start >= 0) {
    const close = text.indexOf(MARKER_CLOSE, start + MARKER_OPEN.length);
    if (close >= 0) {
      label = text.slice(start + MARKER_OPEN.length, close).trim() || null;
      text = text.slice(0, start) + text.slice(close + MARKER_CLOSE.length);
    }
  }
  return { markdown: text.replace(/\n{3,}/g, '\n\n'), label };
}

/** The headline working time: the marker's label, else the focus seconds, else none. */
export function focusHeroText(label: string | null, focusSeconds: number | null | undefined): string | null {
  if (label) return label;
  if (typeof focusSeconds === 'number') return formatHoursMinutes(focusSeconds);
  return null;
}

/** The inline runs of one line: **bold**, *italic* and `code`, no nesting, no escapes. */
export function parseInlineRuns(text: string): Run[] {
  const runs: Run[] = [];
  // Plain text is taken as slices of the input, from plainStart to the next mark that pairs.
  let plainStart = 0;
  const flushPlain = (to: number) => {
    if (to > plainStart) runs.push({ text: text.slice(plainStart, to) });
  };
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === STAR && text.charCodeAt(i + 1) === STAR) {
      const close = text.indexOf('**', i + 2);
      if (close < 0) {
        // An unclosed pair is shown as written.
        i += 2;
        continue;
      }
      flushPlain(i);
      runs.push({ text: text.slice(i + 2, close), bold: true });
      i = plainStart = close + 2;
      continue;
    }
    if (c === STAR || c === TICK) {
      const close = text.indexOf(c === STAR ? '*' : '`', i + 1);
      if (close >= 0) {
        flushPlain(i);
        const inner = text.slice(i + 1, close);
        runs.push(c === STAR ? { text: inner, italic: true } : { text: inner, code: true });
        i = plainStart = close + 1;
        continue;
      }
    }
    i += 1;
  }
  flushPlain(text.length);
  return runs;
}

/** The runs' texts joined without separator. */
export function plainText(runs: Run[]): string {
  let out = '';
  for (const r of runs) out += r.text;
  return out;
}

const HEADING = /^(#{1,3})\s+(.*)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const LIST_ITEM = /^(?:([-*+])|(\d+)[.)])\s+(.*)$/;

/** True for a table's separator line, such as |---|:--:|. */
export function isTableSeparator(line: string): boolean {
  return /^\|(?::?-{2,}:?\|)+$/.test(line.replace(/\s+/g, ''));
}

/** The cells of a table line; "\|" is a literal bar inside a cell. */
export function tableCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let i = 0; i < s.length; i += 1) {
    if (s[i] === '\\' && s[i + 1] === '|') {
      cell += '|';
      i += 1;
    } else if (s[i] === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += s[i];
    }
  }
  cells.push(cell.trim());
  return cells;
}

/** The blocks of a report's markdown. */
export function parseReportMarkdown(markdown: string): Block[] {
  const lines = markdown.replace(/\r\n/g, '\n').split('\n').map((l) => l.trim());
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let list: { ordered: boolean; items: string[] } | null = null;

  const flushParagraph = () => {
    if (paragraph.length) blocks.push({ kind: 'paragraph', runs: parseInlineRuns(paragraph.join(' ')) });
    paragraph = [];
  };
  const flushList = () => {
    if (list) blocks.push({ kind: 'list', ordered: list.ordered, items: list.items.map(parseInlineRuns) });
    list = null;
  };
  const flushBoth = () => {
    flushParagraph();
    flushList();
  };

  for (let i = 0; i < lines.length; i += 1) {
    const line = lines[i];
    if (line === '') {
      flushBoth();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      flushBoth();
      blocks.push({ kind: 'heading', level: heading[1].length as 1 | 2 | 3, runs: parseInlineRuns(heading[2].trim()) });
      continue;
    }
    if (RULE.test(line)) {
      flushBoth();
      blocks.push({ kind: 'hr' });
      continue;
    }
    if (line.startsWith('|') && i + 1 < lines.length && isTableSeparator(lines[i + 1])) {
      flushBoth();
      const header = tableCells(line).map(parseInlineRuns);
      const rows: Run[][][] = [];
      let j = i + 2;
      while (j < lines.length && lines[j].startsWith('|')) {
        rows.push(tableCells(lines[j]).map(parseInlineRuns));
        j += 1;
      }
      blocks.push({ kind: 'table', header, rows });
      i = j - 1;
      continue;
    }
    if (line.startsWith('>')) {
      flushBoth();
      let rest = line.slice(1);
      if (rest.startsWith(' ') || rest.startsWith('\t')) rest = rest.slice(1);
      blocks.push({ kind: 'quote', runs: parseInlineRuns(rest) });
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      flushParagraph();
      const ordered = item[2] !== undefined;
      if (!list || list.ordered !== ordered) {
        flushList();
        list = { ordered, items: [] };
      }
      list.items.push(item[3].trim());
      continue;
    }
    flushList();
    paragraph.push(line);
  }
  flushBoth();
  return blocks;
}

const keyOf = (runs: Run[]) => plainText(runs).trim().toLowerCase();

/** Drops the Goal section's heading and paragraphs, and "goal:" and "focus time:" paragraphs. */
export function removeGoalBlocks(blocks: Block[]): Block[] {
  const kept: Block[] = [];
  let inGoal = false;
  for (const b of blocks) {
    if (inGoal && b.kind === 'paragraph') continue;
    inGoal = false;
    if (b.kind === 'heading' && b.level === 2 && keyOf(b.runs) === 'goal') {
      inGoal = true;
      continue;
    }
    if (b.kind === 'paragraph' && keyOf(b.runs).startsWith('goal:')) continue;
    kept.push(b);
  }
  return kept.filter((b) => !(b.kind === 'paragraph' && keyOf(b.runs).startsWith('focus time:')));
}

const SECTION_ORDER = ['summary', 'highlight', 'daily focus', 'time allocation', 'activity detail'];

/** The head, the known sections in their fixed order, the others as they stand, then the tail from the first rule. */
export function orderReportSections(blocks: Block[]): Block[] {
  const head: Block[] = [];
  const sections: Section[] = [];
  let tail: Block[] = [];
  for (let i = 0; i < blocks.length; i += 1) {
    const b = blocks[i];
    if (b.kind === 'hr') {
      tail = blocks.slice(i);
      break;
    }
    if (b.kind === 'heading' && b.level === 2) sections.push({ key: keyOf(b.runs), blocks: [b] });
    else if (sections.length) sections[sections.length - 1].blocks.push(b);
    else head.push(b);
  }
  const ordered: Block[] = [...head];
  const remaining = [...sections];
  for (const word of SECTION_ORDER) {
    const at = remaining.findIndex((s) => s.key.includes(word));
    if (at >= 0) ordered.push(...remaining.splice(at, 1)[0].blocks);
  }
  for (const s of remaining) ordered.push(...s.blocks);
  return [...ordered, ...tail];
}

/** A line that ends a highlights list (shared with the dashboard's insight). */
export function isStopLine(text: string): boolean {
  const lower = text.toLowerCase();
  return (
    lower.startsWith('currently building') ||
    lower.startsWith('planning new product') ||
    lower.startsWith('developing, testing') ||
    lower.includes('product names:')
  );
}

const MAX_HIGHLIGHTS = 5;
const MAX_HIGHLIGHT_CHARS = 160;

function cutHighlight(text: string): string {
  const chars = Array.from(text);
  if (chars.length <= MAX_HIGHLIGHT_CHARS) return text;
  return chars.slice(0, MAX_HIGHLIGHT_CHARS).join('').trimEnd() + '…';
}

const stripMarker = (text: string) => text.replace(/^(?:[-*+]|\d+[.)])\s+/, '').trim();

/** At most five highlight lines from the blocks of a highlights box. */
export function collectHighlights(blocks: Block[]): string[] {
  const out: string[] = [];
  // Adds one line; false when the collection ends here.
  const take = (raw: string, skipNone: boolean): boolean => {
    const text = stripMarker(raw);
    if (!text || (skipNone && text === '(none)')) return true;
    if (isStopLine(text)) return false;
    out.push(cutHighlight(text));
    return out.length < MAX_HIGHLIGHTS;
  };
  for (const b of blocks) {
    if (b.kind === 'list') {
      if (b.ordered) break;
      let go = true;
      for (const item of b.items) {
        go = take(plainText(item).trim(), true);
        if (!go) break;
      }
      if (!go) break;
    } else if (b.kind === 'paragraph') {
      const text = plainText(b.runs).trim();
      if (!text) continue;
      if (/^\d+[.)]\s/.test(text) || isStopLine(text)) break;
      if (!take(text, false)) break;
    }
  }
  return out;
}

/** What `ReportDocument` draws: the ordered blocks and the hero text. */
export function prepareReport(markdown: string, focusSeconds?: number | null): { blocks: Block[]; hero: string | null } {
  const { markdown: text, label } = extractFocusMarker(markdown ?? '');
  const blocks = orderReportSections(removeGoalBlocks(parseReportMarkdown(text)));
  return { blocks, hero: focusHeroText(label, focusSeconds) };
}
