import { fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { DashboardResponse, WindowActivityItem } from '../../bridge/dashboardTypes';
import { PerformanceDashboardProvider } from '../../providers/PerformanceDashboardProvider';
import { ReportGenerationProvider } from '../../providers/ReportGenerationProvider';
import { TrackingControlProvider } from '../../providers/TrackingControlProvider';
import { advance, installFakeBridge, settle, trackingStatus, type FakeBridge } from '../../test/fakeBridge';
import { AiInsightCard } from './AiInsightCard';
import { clearPopoverCache } from './AppActivityItem';
import { DashboardView } from './DashboardView';
import { KEEP_TRACKING_INSIGHT } from './dashboardLogic';

let bridge: FakeBridge;

const activities: WindowActivityItem[] = [
  { timestamp: '2026-03-03T11:58:00-08:00', app: 'Code', window_title: 'main.cpp', category: 'relevant', active_seconds: 3600 },
  { timestamp: '2026-03-03T11:50:00-08:00', app: 'Firefox+www.youtube.com', window_title: 'Video', category: 'not_relevant', active_seconds: 900 },
  { timestamp: '2026-03-03T11:40:00-08:00', app: 'Firefox+www.youtube.com', window_title: 'Other', category: 'unclear', active_seconds: 120 },
];

function answerAll(dashboard: DashboardResponse = {}, rows: WindowActivityItem[] = activities) {
  bridge.answer('get_tracking_status', trackingStatus());
  bridge.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
  bridge.answer('get_dashboard_data', dashboard);
  bridge.answer('get_tracking_sessions', []);
  bridge.answer('get_window_activities', (a: Record<string, unknown>) => (a.appFilter ? [{ ...rows[1], activity_label: `${a.appFilter} ${a.unrelatedOnly}` }] : rows));
  bridge.answer('get_app_settings', { goal: 'Write the thesis', interval_secs: 15 });
  bridge.answer('list_reports', []);
}

const dailyReport = (day: string, markdown: string) => ({
  id: 1,
  report_type: 'daily',
  period_start: day,
  period_end: day,
  markdown,
  activities: [{ label: 'Parser work', app: 'Code', seconds: 3600, percent: 100, samples: 12 }],
});

async function mount(onOpenSettings = () => {}) {
  render(
    <TrackingControlProvider>
      <ReportGenerationProvider>
        <PerformanceDashboardProvider>
          <DashboardView onOpenSettings={onOpenSettings} />
        </PerformanceDashboardProvider>
      </ReportGenerationProvider>
    </TrackingControlProvider>,
  );
  for (let i = 0; i < 4; i += 1) await settle();
}

beforeEach(() => {
  process.env.TZ = 'America/Los_Angeles';
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-03T20:00:00Z'));
  bridge = installFakeBridge();
  clearPopoverCache();
});

const popoverCalls = () => bridge.callsOf('get_window_activities').filter((a) => a.appFilter !== undefined);

describe('DashboardView', () => {
  it('shows the empty day: 0 % gauge, flat bars, both empty lists and the keep-tracking insight', async () => {
    answerAll({}, []);
    bridge.answer('get_app_settings', { goal: '', interval_secs: 15 });
    await mount();
    expect(screen.getByTestId('gauge-percent')).toHaveTextContent('0%');
    expect(screen.getByText('0.0h / 4.0h')).toBeInTheDocument();
    const bars = within(screen.getByRole('list', { name: 'Focus per hour' })).getAllByRole('listitem');
    expect(bars.map((b) => b.title)).toEqual(Array.from({ length: 24 }, (_, h) => `${h}:00 — 0 focus-sec`));
    expect(screen.getByText('No per-app activity for this day yet.')).toBeInTheDocument();
    expect(screen.getByText('No unrelated per-app activity for this day yet.')).toBeInTheDocument();
    expect(screen.getByText(KEEP_TRACKING_INSIGHT)).toBeInTheDocument();
    expect(screen.getByText('No goals yet. Add focus criteria in Settings.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next day' })).toBeDisabled();
  });

  it('shows the goal share, the hours and a goal above 100 %', async () => {
    answerAll({ working_seconds: 5 * 3600, focus_goal_percent: 125, daily_focus_goal_minutes: 240 });
    await mount();
    expect(screen.getByTestId('gauge-percent')).toHaveTextContent('125%');
    expect(screen.getByText('5.0h / 4.0h')).toBeInTheDocument();
    expect(screen.getByText('Goal reached — 125% of target')).toBeInTheDocument();
    expect(screen.getByText('Write the thesis')).toBeInTheDocument();
  });

  it('lists apps by the page rule: the "unclear" row counts as related', async () => {
    answerAll();
    await mount();
    const unrelated = screen.getByTestId('top-unrelated');
    expect(within(unrelated).getByText('Firefox+www.youtube.com')).toBeInTheDocument();
    expect(within(unrelated).getByText('0h 15m')).toBeInTheDocument(); // 900 s, not 1020 s
    const top = screen.getByTestId('top-activities');
    expect(within(top).getAllByTitle(/./).map((el) => el.textContent)).toEqual(['Code', 'Firefox+www.youtube.com']);
    expect(within(top).getByText('0h 17m')).toBeInTheDocument(); // 1020 s in all
  });

  it('loads a popover once per key, and does not keep a failure', async () => {
    answerAll();
    await mount();
    const item = within(screen.getByTestId('top-unrelated')).getByTestId('app-item-danger');
    fireEvent.mouseEnter(item);
    await settle();
    expect(popoverCalls()).toEqual([
      { period: 'daily', dayShift: 0, limit: 10, appFilter: 'Firefox+www.youtube.com', unrelatedOnly: true },
    ]);
    expect(screen.getByTestId('app-popover')).toHaveTextContent('Firefox+www.youtube.com true');
    fireEvent.mouseLeave(item);
    expect(screen.queryByTestId('app-popover')).toBeNull();
    fireEvent.mouseEnter(item);
    expect(screen.getByTestId('app-popover')).toHaveTextContent('Firefox+www.youtube.com true');
    expect(popoverCalls()).toHaveLength(1);
    fireEvent.mouseLeave(item);

    const focusItem = within(screen.getByTestId('top-activities')).getAllByTestId('app-item-focus')[0];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('get_window_activities', 'database is locked');
    fireEvent.mouseEnter(focusItem);
    await settle();
    expect(screen.getByTestId('app-popover')).toHaveTextContent('No detailed activities for this range.');
    fireEvent.mouseLeave(focusItem);
    answerAll();
    fireEvent.mouseEnter(focusItem);
    await settle();
    expect(popoverCalls().at(-1)).toEqual({ period: 'daily', dayShift: 0, limit: 10, appFilter: 'Code', unrelatedOnly: false });
    expect(popoverCalls()).toHaveLength(3);
    expect(screen.getByTestId('app-popover')).toHaveTextContent('Code false');
  });

  it('drops a popover answer that arrives after the pointer left', async () => {
    answerAll();
    await mount();
    const item = within(screen.getByTestId('top-unrelated')).getByTestId('app-item-danger');
    const late = bridge.defer('get_window_activities');
    fireEvent.mouseEnter(item);
    expect(screen.getByTestId('app-popover')).toHaveTextContent('Loading…');
    fireEvent.mouseLeave(item);
    await late.resolve([{ app: 'x', activity_label: 'stale row' }]);
    fireEvent.mouseEnter(item); // not cached: asked again
    await settle();
    expect(popoverCalls()).toHaveLength(2);
    expect(screen.getByTestId('app-popover')).not.toHaveTextContent('stale row');
  });

  it("shows the digest of the shown day's daily report with its time allocation", async () => {
    answerAll();
    bridge.answer('list_reports', [
      { ...dailyReport('2026-03-03', '## Summary\nOther type.'), report_type: 'weekly' },
      dailyReport('2026-03-02', '## Summary\nYesterday.'),
      dailyReport('2026-03-03', '## Summary\nA calm day.\n## Highlights\n- Shipped the parser'),
    ]);
    await mount();
    const card = screen.getByTestId('ai-insight');
    expect(within(card).getByText('A calm day.').closest('.report-doc')).not.toBeNull();
    expect(within(card).getByText('Shipped the parser')).toBeInTheDocument();
    expect(within(card).getByText('Time allocation')).toBeInTheDocument();
    expect(await within(card).findByText('Parser work', {}, { timeout: 15_000 })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
    for (let i = 0; i < 4; i += 1) await settle();
    expect(within(card).getByText('Yesterday.')).toBeInTheDocument();
  });

  it("follows the shown day to the new date's report after midnight", async () => {
    vi.useFakeTimers(); // the dashboard poll too
    vi.setSystemTime(new Date('2026-03-04T07:59:00Z')); // 23:59 on the 3rd in Los Angeles
    answerAll();
    bridge.answer('list_reports', [
      { ...dailyReport('2026-03-04', '## Summary\nA fresh start.'), activities: [] },
      { ...dailyReport('2026-03-03', '## Summary\nA calm day.'), activities: [] },
    ]);
    await mount();
    const card = screen.getByTestId('ai-insight');
    expect(within(card).getByText('A calm day.')).toBeInTheDocument();
    vi.setSystemTime(new Date('2026-03-04T08:00:10Z')); // 00:00:10 on the 4th
    await advance(15_000);
    for (let i = 0; i < 4; i += 1) await settle();
    expect(within(card).getByText('A fresh start.')).toBeInTheDocument();
    expect(within(card).queryByText('A calm day.')).toBeNull();
  });

  it('opens the settings from the goal card', async () => {
    answerAll();
    const open = vi.fn();
    await mount(open);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(open).toHaveBeenCalledTimes(1);
  });

  it('shows the range dashboard for 7 days, and reads the goal again on coming back', async () => {
    answerAll({ time_series: [{ label: '2026-03-01', bucket_secs: 86400, tracked_ratio: 0.1, active_ratio: 1, green_ratio: 1, red_ratio: 0 }] });
    await mount();
    expect(bridge.callsOf('get_app_settings')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'weekly' }));
    for (let i = 0; i < 4; i += 1) await settle();
    expect(screen.getByRole('region', { name: 'weekly dashboard' })).toBeInTheDocument();
    expect(screen.getByText('This week focus')).toBeInTheDocument();
    expect(screen.getByText('Sun')).toHaveAttribute('title', 'Sun, Mar 1');
    fireEvent.click(screen.getByRole('button', { name: 'daily' }));
    await settle();
    expect(bridge.callsOf('get_app_settings')).toHaveLength(2);
  });
});

describe('AiInsightCard', () => {
  const report = (markdown: string, activities: unknown[] = []) => ({ report_type: 'daily', period_start: '2026-03-03', markdown, activities });

  it('shows the digest of a report with a summary, and the allocation when there are activities', () => {
    render(
      <AiInsightCard
        report={report('## Summary\nA calm day.\n## Highlights\n- Shipped it', [{ label: 'x' }])}
        fallback="rule text"
        allocation={() => <p>donut</p>}
      />,
    );
    expect(screen.getByText('A calm day.').closest('.report-doc')).not.toBeNull();
    expect(screen.getByText('Shipped it')).toBeInTheDocument();
    expect(screen.getByText('Time allocation')).toBeInTheDocument();
    expect(screen.getByText('donut')).toBeInTheDocument();
    expect(screen.queryByText('rule text')).toBeNull();
  });

  it('falls back to the rule-based text when the summary is empty, even with highlights', () => {
    render(<AiInsightCard report={report('## Summary\n\n## Highlights\n- Shipped it')} fallback="rule text" />);
    expect(screen.getByText('rule text')).toBeInTheDocument();
    expect(screen.queryByText('Shipped it')).toBeNull();
  });
});
