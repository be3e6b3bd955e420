import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { DashboardLogRow, DashboardResponse } from '../../bridge/dashboardTypes';
import { PerformanceDashboardProvider } from '../../providers/PerformanceDashboardProvider';
import { TrackingControlProvider } from '../../providers/TrackingControlProvider';
import { installFakeBridge, settle, trackingStatus, type FakeBridge } from '../../test/fakeBridge';
import { PerformanceView } from './PerformanceView';

let bridge: FakeBridge;

const logs = (n: number): DashboardLogRow[] =>
  Array.from({ length: n }, (_, i) => ({
    timestamp: `2026-03-03T11:${String(59 - i).padStart(2, '0')}:00-08:00`,
    app: `App ${i}`,
    category: i === 0 ? 'Relevant' : 'relevant',
    relevance_score: i === 0 ? 30 : 80,
    reason: `Reason ${i}`,
    window_title: `Title ${i}`,
    human_signal: i === 0 ? '' : 'typing',
    human_confidence: 70,
    keyboard_count: 4,
    mouse_count: 9,
  }));

function answerAll(dashboard: (args: Record<string, unknown>) => DashboardResponse) {
  bridge.answer('get_tracking_status', trackingStatus());
  bridge.answer('get_db_health', { repaired_this_session: true, corrupted_backup_path: '/tmp/x.corrupt' });
  bridge.answer('get_dashboard_data', dashboard);
  bridge.answer('get_tracking_sessions', [
    { started_at: '2026-03-03T09:00:00-08:00', paused_at: '2026-03-03T10:30:00-08:00', total_seconds: 5400, source: 'startup_restore' },
  ]);
  bridge.answer('get_window_activities', [
    { timestamp: '2026-03-03T11:58:00-08:00', app: 'Code', window_title: 'main.cpp', activity_label: 'Writing code', category: 'Relevant', active_seconds: 600, inactive_seconds: -3, keyboard_actions: 40, mouse_actions: 12 },
  ]);
}

async function mount() {
  render(
    <TrackingControlProvider>
      <PerformanceDashboardProvider>
        <PerformanceView />
      </PerformanceDashboardProvider>
    </TrackingControlProvider>,
  );
  for (let i = 0; i < 4; i += 1) await settle();
}

const rows = () => within(screen.getByTestId('screen-records')).getAllByRole('row').slice(1);

beforeEach(() => {
  process.env.TZ = 'America/Los_Angeles';
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-03T20:00:00Z'));
  bridge = installFakeBridge();
});

describe('PerformanceView', () => {
  it('shows the tiles, the status lines and the warning', async () => {
    answerAll(() => ({ active_seconds: 7260, working_seconds: 3600, performance_rate: 0.456, bot_risk_score: 0.123 }));
    await mount();
    expect(screen.getByText('2h 1m')).toBeInTheDocument();
    expect(screen.getByText('1h 0m')).toBeInTheDocument();
    expect(screen.getByText('46%')).toBeInTheDocument();
    expect(screen.getByText('Bot risk score: 12%')).toBeInTheDocument();
    expect(screen.getByTestId('dashboard-status')).toHaveTextContent('Showing daily activity');
    expect(screen.getByText('Tracking active')).toBeInTheDocument();
    expect(screen.getByText(/Previous data backed up at: \/tmp\/x\.corrupt/)).toBeInTheDocument();
  });

  it('shows screen records 20 at a time, and 20 again after a change of day', async () => {
    answerAll(() => ({ logs: logs(45) }));
    await mount();
    fireEvent.click(screen.getByRole('tab', { name: 'Screen Records' }));
    expect(rows()).toHaveLength(20);
    fireEvent.click(screen.getByRole('button', { name: 'Show more (25 remaining)' }));
    expect(rows()).toHaveLength(40);
    fireEvent.click(screen.getByRole('button', { name: 'Show more (5 remaining)' }));
    expect(rows()).toHaveLength(45);
    expect(screen.queryByRole('button', { name: /Show more/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
    for (let i = 0; i < 4; i += 1) await settle();
    expect(rows()).toHaveLength(20);
  });

  it('names a capitalised category by its score, and opens the log details', async () => {
    answerAll(() => ({ logs: logs(2) }));
    await mount();
    fireEvent.click(screen.getByRole('tab', { name: 'Screen Records' }));
    const [first, second] = rows();
    expect(within(first).getByText('unrelated')).toBeInTheDocument();
    expect(within(first).getByText('unclear (70)')).toBeInTheDocument();
    expect(within(first).getByText('K:4 · M:9')).toBeInTheDocument();
    expect(within(second).getByText('focus')).toBeInTheDocument();
    fireEvent.click(first);
    const dialog = screen.getByRole('dialog', { name: 'Log details' });
    expect(within(dialog).getByText('(Relevant)', { exact: false })).toBeInTheDocument();
    expect(within(dialog).getByText('Title 0')).toBeInTheDocument();
    fireEvent.mouseDown(dialog); // inside the panel: stays open
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('dialog-overlay'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('counts a capitalised category as related in the statistics, and lists activities and sessions', async () => {
    answerAll(() => ({}));
    await mount();
    expect(within(screen.getByTestId('app-statistics')).getByText('0h 10m')).toHaveClass('text-success-text');
    fireEvent.click(screen.getByRole('tab', { name: 'Activities' }));
    expect(screen.getByText('A:600s / I:0s')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Writing code'));
    expect(within(screen.getByRole('dialog', { name: 'Activity detail' })).getByText('main.cpp')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Tracking time' }));
    expect(screen.getByText('1h 30m')).toBeInTheDocument();
    expect(screen.getByText('startup_restore')).toBeInTheDocument();
  });

  it('shows the empty texts, and only the statistics for a range', async () => {
    answerAll(() => ({}));
    bridge.answer('get_tracking_sessions', []);
    bridge.answer('get_window_activities', []);
    await mount();
    expect(screen.getByText('No per-app activity for this range.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Screen Records' }));
    expect(screen.getByText('No logs for selected range')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Tracking time' }));
    expect(screen.getByText('No tracking entities found for this daily range.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Activities' }));
    expect(screen.getByText('No activity rows for this daily range.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'monthly' }));
    for (let i = 0; i < 4; i += 1) await settle();
    expect(screen.queryByRole('tab')).toBeNull();
    expect(screen.getByText(/each column is one day/)).toBeInTheDocument();
  });

  it('draws one column per bucket with its tooltip and the current marker', async () => {
    answerAll(() => ({
      time_series: [
        { label: '03-03 11:55', hour_label: '', bucket_secs: 300, tracked_ratio: 0.5, activity_count: 7 },
        { label: '03-03 12:00', hour_label: '12pm', bucket_secs: 300, tracked_ratio: 1, current_bar: true },
      ],
    }));
    await mount();
    const columns = screen.getAllByTestId('chart-column');
    expect(columns.map((c) => c.title)).toEqual([
      '03-03 11:55 | tracked 50% | activity 7 | bucket 300s',
      '03-03 12:00 | tracked 100% | activity 0 | bucket 300s',
    ]);
    expect(columns[1]).toHaveAttribute('data-current', 'true');
    expect(columns[1]).toHaveClass('border-l');
    expect(screen.getByText('12pm')).toBeInTheDocument();
  });
});

describe('ActivityChart', () => {
  const bucket = (minute: number, current = false) => ({
    label: `03-03 12:${String(minute).padStart(2, '0')}`,
    bucket_secs: 300,
    tracked_ratio: 1,
    current_bar: current,
  });

  it('centres the current column by scrolling the strip sideways, never the page', async () => {
    // Layout for jsdom: the strip shows 400 px from x = 100; the current column sits at x = 900.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const left = this.dataset.testid === 'activity-chart' ? 100 : this.dataset.current ? 900 : 0;
      const width = this.dataset.testid === 'activity-chart' ? 400 : 4;
      return { left, width, top: 0, height: 10, right: left + width, bottom: 10, x: left, y: 0, toJSON: () => ({}) } as DOMRect;
    });
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === 'activity-chart' ? 400 : 0;
    });
    const scrollIntoView = vi.fn();
    const scrollTo = vi.fn();
    Object.assign(HTMLElement.prototype, { scrollIntoView, scrollTo });
    try {
      let day = [bucket(0), bucket(5, true)];
      answerAll(() => ({ time_series: day, logs: [{ timestamp: String(day.length) }] }));
      await mount();
      const strip = screen.getByTestId('activity-chart');
      expect(scrollTo.mock.contexts).toEqual([strip]);
      expect(scrollTo).toHaveBeenLastCalledWith({ left: 902 - 300, behavior: 'smooth' });

      // A refresh with a new capture brings the current column back to the centre.
      day = [bucket(0), bucket(5), bucket(10, true)];
      await act(async () => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
      for (let i = 0; i < 4; i += 1) await settle();
      expect(screen.getAllByTestId('chart-column')).toHaveLength(3);
      expect(scrollTo).toHaveBeenCalledTimes(2);
      expect(scrollTo.mock.contexts.every((el) => el === strip)).toBe(true);
      expect(scrollIntoView).not.toHaveBeenCalled();

      // A past day is not followed.
      fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
      for (let i = 0; i < 4; i += 1) await settle();
      expect(scrollTo).toHaveBeenCalledTimes(2);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
  });
});
