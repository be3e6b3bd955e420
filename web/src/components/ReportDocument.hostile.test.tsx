// Report text comes from a language model and so from whatever the screen
// showed: none of it may become markup, a link, a source or a handler.
import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { ActivityShare } from '../bridge/types';
import { ReportDocument } from './ReportDocument';

const squash = (s: string) => s.replace(/\s+/g, ' ').trim();

function renderDoc(markdown: string, activities: ActivityShare[] = []) {
  const { container } = render(<ReportDocument markdown={markdown} activities={activities} focusSeconds={60} />);
  return container.querySelector('.report-doc')!;
}

// The elements and attributes that must never appear.
function faults(root: Element): string[] {
  const found: string[] = [];
  for (const el of root.querySelectorAll('script, img, a, iframe, style, object, embed, link, form, input, base')) {
    found.push(`element ${el.tagName}`);
  }
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const attr of el.attributes) {
      const name = attr.name.toLowerCase();
      if (name === 'href' || name === 'src' || name === 'srcdoc' || name === 'xlink:href' || name.startsWith('on')) {
        found.push(`${el.tagName} ${name}`);
      }
      // The chart sizes its own parts; nothing else carries a style.
      if (name === 'style' && !el.closest('.report-focus-pie')) found.push(`${el.tagName} style`);
    }
  }
  return found;
}

const hostileLines = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<a href="javascript:alert(1)">click</a>',
  '[x](javascript:alert(1))',
  '[mail me](mailto:someone@example.test) <mailto:someone@example.test>',
  '&lt;b&gt; and &amp; stay as written &#60;i&#62;',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<style>body{display:none}</style>',
  '<svg onload=alert(1)><use href="#x"/></svg>',
  '<div style="position:fixed;inset:0">cover</div>',
  'a NUL \u0000 inside',
  '<!-- comment --> <![CDATA[x]]>',
];

describe('hostile report text', () => {
  it.each(hostileLines)('shows %j as its own text and nothing else', (line) => {
    const doc = renderDoc(line);
    expect(faults(doc)).toEqual([]);
    expect(squash(doc.querySelector('p')!.textContent!)).toBe(squash(line));
  });

  it('treats HTML in headings, list items, quotes, table cells and the marker label as text', () => {
    const markdown = [
      '# <b onclick=alert(1)>Title</b>',
      '<<<FOCUS_TOTAL>>><img src=x onerror=alert(2)><<<',
      '',
      '## Summary',
      '',
      '- <script>alert(3)</script>',
      '> <a href="https://evil.test">quote</a>',
      '',
      '| <img src=y> | <a href=z>cell</a> |',
      '|---|---|',
      '| <iframe src=w></iframe> | x\\|<b>y</b> |',
      '',
      '## Time Allocation <img src=t>',
    ].join('\n');
    const doc = renderDoc(markdown, [
      { label: '<img src=q onerror=alert(4)>', app: '', seconds: 60, percent: 100, samples: 0 },
    ]);
    expect(faults(doc)).toEqual([]);
    expect(doc.querySelector('h1')!.textContent).toBe('<b onclick=alert(1)>Title</b>');
    expect(doc.querySelector('.report-focus-hero-value')!.textContent).toBe('<img src=x onerror=alert(2)>');
    expect(doc.querySelector('li')!.textContent).toBe('<script>alert(3)</script>');
    expect(doc.querySelector('blockquote')!.textContent).toBe('<a href="https://evil.test">quote</a>');
    expect([...doc.querySelectorAll('th, td')].map((c) => c.textContent)).toEqual([
      '<img src=y>',
      '<a href=z>cell</a>',
      '<iframe src=w></iframe>',
      'x|<b>y</b>',
    ]);
    expect(doc.querySelector('.report-focus-pie-label')!.textContent).toBe('<img src=q onerror=alert(4)>');
  });

  it('survives deep and huge input without markup, overflow or loss', () => {
    const quotes = Array.from({ length: 3000 }, () => '>'.repeat(200) + ' deep').join('\n');
    const stars = 'x' + '*'.repeat(20_001);
    const ticks = '`'.repeat(20_001);
    const list = Array.from({ length: 5000 }, (_, i) => `- item ${i} <b>`).join('\n');
    const table = ['| a | b |', '|---|---|', ...Array.from({ length: 2000 }, (_, i) => `| ${i} | <i>${i}</i> |`)].join('\n');
    const doc = renderDoc([quotes, '', stars, '', ticks, '', list, '', table].join('\n'));
    expect(faults(doc)).toEqual([]);
    const quoteEls = doc.querySelectorAll('blockquote');
    expect(quoteEls).toHaveLength(3000);
    expect(quoteEls[0].textContent).toBe('>'.repeat(199) + ' deep');
    expect(doc.querySelectorAll('li')).toHaveLength(5000);
    expect(doc.querySelectorAll('li')[4999].textContent).toBe('item 4999 <b>');
    expect(doc.querySelectorAll('tbody tr')).toHaveLength(2000);
    // An odd run of marks pairs up and leaves its last mark as text.
    const [starsP, ticksP] = [...doc.querySelectorAll('p')];
    expect(starsP.querySelectorAll('strong')).toHaveLength(5_000);
    expect(starsP.textContent).toBe('x*');
    expect(ticksP.querySelectorAll('code')).toHaveLength(10_000);
    expect(ticksP.textContent).toBe('`');
  });
});
