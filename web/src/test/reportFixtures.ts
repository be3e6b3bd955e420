// Report texts laid out exactly as the program's report builders write them,
// and report records around them.
import type { ActivityShare, ReportDto } from '../bridge/types';

export const ACTIVITIES: ActivityShare[] = [
  { label: 'Coding', app: 'Editor', seconds: 3600, percent: 67, samples: 0 },
  { label: 'Other', app: '', seconds: 600, percent: 11, samples: 0 },
  { label: 'Email', app: 'Mail', seconds: 1200, percent: 22, samples: 0 },
];

const TABLE =
  '| # | Activity | Time | Share |\n|---|----------|------|-------|\n' +
  '| 1 | Coding | 1h 0m | 67% |\n| — | Other | 10m | 11% |\n| 2 | Email | 20m | 22% |\n';

const DETAILS = '### Coding\n\nWrote the parser and its tests.\n\n### Email\n\nAnswered the review thread.\n\n';

export function dailyMarkdown({ focusRate = true, details = true, highlights = '- Parser landed\n- Review answered\n' } = {}) {
  return (
    '# Daily Focus Report — 2026-06-14 (Sunday)\n\n' +
    '<<<FOCUS_TOTAL>>>1h 20m<<<\n\n' +
    (focusRate ? '**On-desk time:** 2h 0m · **Focus rate:** 66%\n\n' : '') +
    '## Summary\n\nA steady day of parser work.\n\n' +
    `## Highlights\n\n${highlights}\n\n` +
    `## Time Allocation\n\n${TABLE}\n\n` +
    (details ? `## Activity details\n\n${DETAILS}` : '') +
    '---\n\n*Generated automatically by Pellmarsh from screen activity records · 2026-06-14 21:05*\n'
  );
}

export function weeklyMarkdown({ focusRate = false } = {}) {
  return (
    '# Weekly Focus Report — 2026-06-08 – 2026-06-14\n\n' +
    '<<<FOCUS_TOTAL>>>6h 40m<<<\n\n' +
    (focusRate ? '**On-desk time:** 9h 0m · **Focus rate:** 74% · **Days covered:** 3\n\n' : '**Days covered:** 3\n\n') +
    '## Summary\n\nThree days of parser work.\n\n' +
    '## Highlights\n\n- Parser landed\n\n\n' +
    '## Daily Focus\n\n| Date | Focus time |\n|------|------------|\n| 2026-06-08 | 2h 0m |\n| 2026-06-10 | 2h 20m |\n| 2026-06-14 | 2h 20m |\n\n' +
    `## Time Allocation\n\n${TABLE}\n\n` +
    `## Activity details\n\n${DETAILS}` +
    '---\n\n*Generated automatically by Pellmarsh from daily focus reports · 2026-06-14 21:10*\n'
  );
}

/** A long report: many detail sections, so its PDF takes several pages. */
export function longDailyMarkdown(sections = 40) {
  let details = '';
  for (let i = 1; i <= sections; i += 1) {
    details += `### Activity ${i}\n\n${'Worked through the next part of the plan and wrote down what came of it. '.repeat(4)}\n\n`;
  }
  return dailyMarkdown({ details: false }).replace('---\n\n', `## Activity details\n\n${details}---\n\n`);
}

let nextId = 1;

export function report(overrides: Partial<ReportDto> = {}): ReportDto {
  const type = overrides.report_type ?? 'daily';
  const start = overrides.period_start ?? '2026-06-14';
  return {
    id: nextId++,
    report_type: type,
    period_start: start,
    period_end: start,
    goal: 'Write the parser',
    markdown: type === 'weekly' ? weeklyMarkdown() : dailyMarkdown(),
    activities: ACTIVITIES,
    focus_seconds: 4800,
    active_seconds: 7200,
    model: 'grok-4-fast',
    created_at: '2026-06-14T21:05:00+02:00',
    share_id: null,
    share_url: null,
    shared_at: null,
    ...overrides,
  };
}
