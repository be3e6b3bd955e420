// Until its first answer arrives, each view shows its loading state, never
// its empty state: on a large database the first answers can take seconds,
// and "0h 0m" or "No goals yet" would read as if there were no data.
import { render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { PerformanceDashboardProvider } from '../providers/PerformanceDashboardProvider';
import { ReportGenerationProvider } from '../providers/ReportGenerationProvider';
import { TrackingControlProvider } from '../providers/TrackingControlProvider';
import { installFakeBridge, settle, trackingStatus, type FakeBridge } from '../test/fakeBridge';
import { DashboardView } from './dashboard/DashboardView';
import { KEEP_TRACKING_INSIGHT } from './dashboard/dashboardLogic';
import { PerformanceView } from './performance/PerformanceView';
import { ReportsView } from './reports/ReportsView';
import { LogsTab } from './settings/LogsTab';

let bridge: FakeBridge;

function answerAll(b: FakeBridge) {
  b.answer('get_tracking_status', trackingStatus());
  b.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
  b.answer('get_dashboard_data', {});
  b.answer('get_tracking_sessions', []);
  b.answer('get_window_activities', []);
  b.answer('get_app_settings', { goal: '', interval_secs: 15 });
  b.answer('list_reports', []);
  b.answer('get_capture_logs', { logs: [], summary: {} });
}

const withProviders = (view: ReactNode) => (
  <TrackingControlProvider>
    <ReportGenerationProvider>
      <PerformanceDashboardProvider>{view}</PerformanceDashboardProvider>
    </ReportGenerationProvider>
  </TrackingControlProvider>
);

interface Family {
  name: string;
  view: ReactNode;
  /** The command whose first answer the view waits for. */
  command: string;
  /** Where the loading text shows (a test id), and the text before an answer and after a failed first one. */
  within: string;
  loading: string;
  failed: string | null;
  /** Texts of the empty state: absent before the first answer, shown after an empty one. */
  empty: string[];
  emptyAnswer: unknown;
}

const DAY_EMPTY = [
  '0h 0m',
  'No per-app activity for this day yet.',
  'No unrelated per-app activity for this day yet.',
  'No goals yet. Add focus criteria in Settings.',
  KEEP_TRACKING_INSIGHT,
];

const families: Family[] = [
  {
    name: 'the daily dashboard',
    view: withProviders(<DashboardView onOpenSettings={() => {}} />),
    command: 'get_dashboard_data',
    within: 'loading-state',
    loading: 'Loading dashboard...',
    failed: 'Failed to load focus logs',
    empty: DAY_EMPTY,
    emptyAnswer: {},
  },
  {
    name: "the dashboard's goal card",
    view: withProviders(<DashboardView onOpenSettings={() => {}} />),
    command: 'get_app_settings',
    within: 'goals-card',
    loading: 'Loading…',
    failed: null, // a failed read shows the empty text
    empty: ['No goals yet. Add focus criteria in Settings.'],
    emptyAnswer: { goal: '' },
  },
  {
    name: "the dashboard's AI insight",
    view: withProviders(<DashboardView onOpenSettings={() => {}} />),
    command: 'list_reports',
    within: 'ai-insight',
    loading: 'Loading…',
    failed: null, // without a list the rule-based text is all there is
    empty: [KEEP_TRACKING_INSIGHT],
    emptyAnswer: [],
  },
  {
    name: 'the Performance view',
    view: withProviders(<PerformanceView />),
    command: 'get_dashboard_data',
    within: 'loading-state',
    loading: 'Loading dashboard...',
    failed: 'Failed to load focus logs',
    empty: ['0h 0m', '0%', 'Bot risk score: 0%', 'No per-app activity for this range.'],
    emptyAnswer: {},
  },
  {
    name: 'the Reports view',
    view: withProviders(<ReportsView />),
    command: 'list_reports',
    within: 'loading-state',
    loading: 'Loading reports…',
    failed: 'Failed to load reports',
    empty: ['No daily report yet', 'Generate daily report'],
    emptyAnswer: [],
  },
  {
    name: "the Settings view's capture log",
    view: <LogsTab />,
    command: 'get_capture_logs',
    within: 'logs-status',
    loading: 'Loading logs...',
    failed: 'Failed to load capture logs',
    empty: ['No capture logs yet', '$0.0000'],
    emptyAnswer: { logs: [], summary: {} },
  },
];

async function settleAll() {
  for (let i = 0; i < 6; i += 1) await settle();
}

function expectNoEmptyState(f: Family) {
  for (const text of f.empty) expect(screen.queryAllByText(text), text).toEqual([]);
}

beforeEach(() => {
  process.env.TZ = 'America/Los_Angeles';
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-03T20:00:00Z'));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge = installFakeBridge();
  answerAll(bridge);
});

describe.each(families)('$name', (f) => {
  it('shows its loading state until the first answer, then the empty state of an empty answer', async () => {
    const first = bridge.defer(f.command);
    render(f.view);
    await settleAll();
    expect(first.called).toBe(true);
    expect(screen.getByTestId(f.within)).toHaveTextContent(f.loading);
    expectNoEmptyState(f);
    await first.resolve(f.emptyAnswer);
    await settleAll();
    for (const text of f.empty) expect(screen.getAllByText(text).length, text).toBeGreaterThan(0);
    expect(screen.queryByText(f.loading)).toBeNull();
  });
});

describe.each(families.filter((f) => f.failed !== null))('$name', (f) => {
  it('says so when its first load fails, and still shows no empty state', async () => {
    const first = bridge.defer(f.command);
    render(f.view);
    await settleAll();
    await first.reject('database is locked');
    await settleAll();
    expect(screen.getByTestId(f.within)).toHaveTextContent(f.failed!);
    expectNoEmptyState(f);
  });
});
