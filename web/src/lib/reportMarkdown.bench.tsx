// Parsing and rendering cost of report documents: a large ordinary report
// and hostile documents of two sizes (the time should grow with the size).
// Run with `npm run bench`.
import { renderToStaticMarkup } from 'react-dom/server';
import { bench, describe } from 'vitest';

import { ReportDocument } from '../components/ReportDocument';
import { dailyMarkdown } from '../test/reportFixtures';
import { prepareReport } from './reportMarkdown';

function ordinary(bytes: number): string {
  let text = dailyMarkdown({ details: false }).replace(/---\n\n.*$/s, '## Activity details\n\n');
  for (let i = 1; text.length < bytes; i += 1) {
    text += `### Activity ${i}\n\n${'Worked through the **next step** of the plan and wrote down `what came` of it. '.repeat(6)}\n\n`;
  }
  return text;
}

function hostile(bytes: number): string {
  const parts = [
    '>'.repeat(400),
    '*'.repeat(997) + 'x',
    '`'.repeat(997) + 'x',
    '<script>alert(1)</script><img src=x onerror=alert(1)>',
    '| <a href=x>a</a> | b\\|c |\n|---|---|\n| 1 | 2 |',
    '- <iframe>\n- **unclosed\n1. `open',
    '[x](javascript:alert(1)) &lt;b&gt; \u0000',
  ];
  let text = '';
  for (let i = 0; text.length < bytes; i += 1) text += parts[i % parts.length] + '\n';
  return text;
}

const report50k = ordinary(50 * 1024);
const hostile1m = hostile(1024 * 1024);
const hostile256k = hostile(256 * 1024);

describe('report document', () => {
  bench('parse a 50 KB report', () => {
    prepareReport(report50k, 3600);
  });
  bench('parse and render a 50 KB report', () => {
    renderToStaticMarkup(<ReportDocument markdown={report50k} activities={[]} focusSeconds={3600} />);
  });
  bench('parse a 256 KB hostile document', () => {
    prepareReport(hostile256k, 0);
  });
  bench('parse a 1 MB hostile document', () => {
    prepareReport(hostile1m, 0);
  });
  bench('parse and render a 256 KB hostile document', () => {
    renderToStaticMarkup(<ReportDocument markdown={hostile256k} activities={[]} focusSeconds={0} />);
  }, { iterations: 5 });
  bench('parse and render a 1 MB hostile document', () => {
    renderToStaticMarkup(<ReportDocument markdown={hostile1m} activities={[]} focusSeconds={0} />);
  }, { iterations: 5 });
});
