import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { ACTIVITIES, dailyMarkdown, weeklyMarkdown } from '../test/reportFixtures';
import { parseInlineRuns, parseReportMarkdown } from '../lib/reportMarkdown';
import { ReportDocument } from './ReportDocument';

// The document's top-level children, one short line each.
function outline(markdown: string, props: { focusSeconds?: number; activities?: typeof ACTIVITIES } = {}) {
  const { container } = render(
    <ReportDocument markdown={markdown} activities={props.activities ?? ACTIVITIES} focusSeconds={props.focusSeconds} />,
  );
  const doc = container.querySelector('.report-doc')!;
  expect(doc).toHaveClass('select-text');
  return [...doc.children].map((el) => {
    const text = el.textContent ?? '';
    if (el.classList.contains('report-focus-hero')) return `hero:${el.querySelector('.report-focus-hero-value')!.textContent}`;
    if (el.classList.contains('report-focus-pie')) return 'donut';
    if (el.classList.contains('report-highlights')) {
      const items = [...el.querySelectorAll('li')].map((li) => li.textContent);
      return items.length ? `highlights:${items.join('|')}` : `highlights:${el.querySelector('p')?.textContent}`;
    }
    const tag = el.tagName.toLowerCase();
    if (tag === 'table') return `table:${el.querySelectorAll('tbody tr').length}`;
    if (tag === 'hr') return 'hr';
    if (tag === 'ul' || tag === 'ol') return `${tag}:${[...el.children].map((li) => li.textContent).join('|')}`;
    if (tag === 'p' && el.firstElementChild?.tagName === 'EM') return `em:${text}`;
    return `${tag}:${text}`;
  });
}

describe('ReportDocument with the builders\' layouts', () => {
  it('renders a daily report in order: title, hero, on-desk line, sections, donut, details, rule, footer', () => {
    expect(outline(dailyMarkdown())).toEqual([
      'h1:Daily Focus Report — 2026-06-14 (Sunday)',
      'hero:1h 20m',
      'p:On-desk time: 2h 0m · Focus rate: 66%',
      'h2:Summary',
      'p:A steady day of parser work.',
      'highlights:Parser landed|Review answered',
      'h2:Time Allocation',
      'donut',
      'table:3',
      'h2:Activity details',
      'h3:Coding',
      'p:Wrote the parser and its tests.',
      'h3:Email',
      'p:Answered the review thread.',
      'hr',
      'em:Generated automatically by Pellmarsh from screen activity records · 2026-06-14 21:05',
    ]);
  });

  it('renders a weekly report with its days table before the time allocation', () => {
    expect(outline(weeklyMarkdown())).toEqual([
      'h1:Weekly Focus Report — 2026-06-08 – 2026-06-14',
      'hero:6h 40m',
      'p:Days covered: 3',
      'h2:Summary',
      'p:Three days of parser work.',
      'highlights:Parser landed',
      'h2:Daily Focus',
      'table:3',
      'h2:Time Allocation',
      'donut',
      'table:3',
      'h2:Activity details',
      'h3:Coding',
      'p:Wrote the parser and its tests.',
      'h3:Email',
      'p:Answered the review thread.',
      'hr',
      'em:Generated automatically by Pellmarsh from daily focus reports · 2026-06-14 21:10',
    ]);
  });

  it('gives the table its cells, the "other" rank dash and escaped bars', () => {
    const { container } = render(<ReportDocument markdown={dailyMarkdown()} activities={[]} />);
    const rows = [...container.querySelectorAll('.report-table tbody tr')].map((tr) =>
      [...tr.querySelectorAll('td')].map((td) => td.textContent),
    );
    expect(rows).toEqual([
      ['1', 'Coding', '1h 0m', '67%'],
      ['—', 'Other', '10m', '11%'],
      ['2', 'Email', '20m', '22%'],
    ]);
    expect([...container.querySelectorAll('.report-table th')].map((th) => th.textContent)).toEqual(['#', 'Activity', 'Time', 'Share']);
    // No rows: no donut under the heading.
    expect(container.querySelector('.report-focus-pie')).toBeNull();
  });
});

describe('ReportDocument edge cases', () => {
  const cases: { name: string; markdown: string; focusSeconds?: number; want: string[] }[] = [
    {
      name: 'sections out of order come out Summary first',
      markdown: '## Activity details\n\nX\n\n## Summary\n\nS\n\n---\n\n## Summary of the tail\n\nT',
      want: ['h2:Summary', 'p:S', 'h2:Activity details', 'p:X', 'hr', 'h2:Summary of the tail', 'p:T'],
    },
    {
      name: 'a Goal heading drops its paragraphs and keeps the list',
      markdown: '## Summary\n\nS\n\n## Goal\n\nFirst.\n\nSecond.\n\n- kept item\n\n## Notes\n\nN',
      want: ['h2:Summary', 'p:S', 'ul:kept item', 'h2:Notes', 'p:N'],
    },
    {
      name: '"Goal:" in bold and "Focus time:" paragraphs are dropped, "On-desk time:" kept',
      markdown: '**Goal:** write\n\nfocus time: 2h\n\n**On-desk time:** 3h\n\nGoals matter.',
      want: ['p:On-desk time: 3h', 'p:Goals matter.'],
    },
    {
      name: 'a separator of single dashes makes no table',
      markdown: '| a | b |\n|-|-|',
      want: ['p:| a | b | |-|-|'],
    },
    {
      name: 'a separator of two dashes makes a table',
      markdown: '| a | b |\n|--|:--:|\n| 1 | 2 |',
      want: ['table:1'],
    },
    {
      name: 'an unclosed double asterisk stays as written',
      markdown: 'a **b c',
      want: ['p:a **b c'],
    },
    {
      name: 'four hashes, links, images and fences are text',
      markdown: '#### Four\n\n[x](http://e.test) ![i](p.png)\n\n```\ncode\n```',
      // Backticks inside still pair up as (here empty) code runs.
      want: ['p:#### Four', 'p:[x](http://e.test) ![i](p.png)', 'p: code '],
    },
    {
      name: 'no marker and 0 focus seconds: the hero "0h 0m" at the top',
      markdown: '## Summary\n\nS',
      focusSeconds: 0,
      want: ['hero:0h 0m', 'h2:Summary', 'p:S'],
    },
    {
      name: 'no marker and no focus seconds: no hero',
      markdown: '# T\n\nS',
      want: ['h1:T', 'p:S'],
    },
    {
      name: 'an empty marker label falls back to the focus seconds; blank lines it leaves collapse',
      markdown: '# T\n<<<FOCUS_TOTAL>>>  <<<\n\n\n\nS',
      focusSeconds: 5400,
      want: ['h1:T', 'hero:1h 30m', 'p:S'],
    },
    {
      name: 'quotes are one line each; numbered lists count from 1',
      markdown: '> one\n>two\n\n3. c\n9) d\n- e',
      want: ['blockquote:one', 'blockquote:two', 'ol:c|d', 'ul:e'],
    },
    {
      name: 'rules of stars and underscores; "* * *" is a list item (its stars an italic blank)',
      markdown: 'a\n***\nb\n___\n* * *',
      want: ['p:a', 'hr', 'p:b', 'hr', 'ul: '],
    },
  ];
  it.each(cases)('$name', ({ markdown, focusSeconds, want }) => {
    expect(outline(markdown, { focusSeconds })).toEqual(want);
  });

  it('level-3 headings get their own class; directly after a level-2 heading too', () => {
    const { container } = render(<ReportDocument markdown={'## A\n### B\n\nx\n\n### C'} activities={[]} />);
    expect([...container.querySelectorAll('h3')].map((h) => h.className)).toEqual(['report-h3', 'report-h3']);
    expect(container.querySelector('h2')).toHaveClass('report-h2');
  });

  it('inline runs: bold, italic, code, and their classes', () => {
    const { container } = render(<ReportDocument markdown={'a **b** *c* `d` ****'} activities={[]} />);
    const p = container.querySelector('p')!;
    expect(p.querySelector('strong')!.textContent).toBe('b');
    expect(p.querySelector('em')!.textContent).toBe('c');
    expect(p.querySelector('code.report-inline-code')!.textContent).toBe('d');
    expect(p.querySelectorAll('strong')).toHaveLength(2);
  });
});

describe('highlights', () => {
  const box = (body: string) => outline(`## Highlights\n\n${body}`, { activities: [] })[0];
  it.each([
    { name: '"(none)" only', body: '- (none)', want: 'highlights:No highlights.' },
    { name: 'six bullets give five', body: '- 1a\n- 2b\n- 3c\n- 4d\n- 5e\n- 6f', want: 'highlights:1a|2b|3c|4d|5e' },
    { name: 'a "product names:" item ends the list', body: '- kept\n- Product names: A, B\n- lost', want: 'highlights:kept' },
    { name: 'a "(none)" paragraph is kept', body: '(none)', want: 'highlights:(none)' },
    { name: 'a marker left in the text is removed once more', body: '- - Done\n- 2) Two', want: 'highlights:Done|Two' },
    { name: 'a numbered list ends it', body: '1. first\n\n- later', want: 'highlights:No highlights.' },
    { name: 'a paragraph that begins like a numbered item ends it', body: '- a\n\n2) b c', want: 'highlights:a' },
    { name: 'quotes and stop paragraphs', body: '> quoted\n\nCurrently building X\n\n- after', want: 'highlights:No highlights.' },
  ])('$name', ({ body, want }) => {
    expect(box(body)).toBe(want);
  });

  it('cuts a long line to 160 characters plus an ellipsis', () => {
    const long = 'word '.repeat(60);
    const line = box(`- ${long}`).slice('highlights:'.length);
    expect(line).toBe(long.slice(0, 160).trimEnd() + '…');
  });

  it('takes only the blocks up to the next heading', () => {
    expect(outline('## Highlights\n\n- a\n\n### Sub\n\n- b', { activities: [] })).toEqual([
      'highlights:a',
      'h3:Sub',
      'ul:b',
    ]);
  });
});

describe('parsers', () => {
  it('parseInlineRuns: no nesting, empty bold, unclosed marks as text', () => {
    expect(parseInlineRuns('**a *b* c** `x*y` *z')).toEqual([
      { text: 'a *b* c', bold: true },
      { text: ' ' },
      { text: 'x*y', code: true },
      { text: ' *z' },
    ]);
    expect(parseInlineRuns('****')).toEqual([{ text: '', bold: true }]);
    expect(parseInlineRuns('`open')).toEqual([{ text: '`open' }]);
  });

  it('parseReportMarkdown: \\| is a literal bar in a cell; rows keep their own cell count; CR LF', () => {
    const [table] = parseReportMarkdown('| A\\|B | c |\r\n|---|---|\r\n| x\\|y |\r\n| 1 | 2 | 3 |\r\nafter');
    expect(table).toMatchObject({ kind: 'table' });
    if (table.kind !== 'table') throw new Error('no table');
    expect(table.header.map((c) => c.map((r) => r.text).join(''))).toEqual(['A|B', 'c']);
    expect(table.rows.map((row) => row.map((c) => c.map((r) => r.text).join('')))).toEqual([['x|y'], ['1', '2', '3']]);
  });
});
