import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { App } from './App';
import { installFakeBridge, settle, trackingStatus, uninstallFakeBridge, type FakeBridge } from './test/fakeBridge';

// The header asks for today's figure with the same command; leave it out so
// that every dashboard call counted here is the dashboard provider's.
vi.mock('./components/AppHeader', () => ({ AppHeader: () => null }));

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer('get_tracking_status', trackingStatus());
  bridge.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
  bridge.answer('get_dashboard_data', (a: Record<string, unknown>) => ({ labels: [`${a.period}`], logs: [], working_seconds: 0 }));
  bridge.answer('get_tracking_sessions', []);
  bridge.answer('get_window_activities', []);
  bridge.answer('get_app_settings', { goal: '' });
  bridge.answer('list_reports', []);
  // Everything else the shell asks for rejects; the page carries on.
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => uninstallFakeBridge());

const openView = async (name: string) => {
  fireEvent.click(within(screen.getByRole('navigation', { name: 'Views' })).getByRole('button', { name }));
  await settle();
  await settle();
};
const periodButton = (p: string) => within(screen.getByRole('group', { name: 'Period' })).getByRole('button', { name: p });
const dashboardLoads = () => bridge.callsOf('get_dashboard_data').map((a) => `${a.period}|${a.dayShift}`);

describe('App', () => {
  it('keeps the dashboard data between Dashboard and Performance, and starts afresh after Reports', async () => {
    render(<App />);
    await settle();
    await settle();
    expect(dashboardLoads()).toEqual(['daily|0']);

    fireEvent.click(periodButton('weekly'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Previous day' }));
    await settle();
    expect(dashboardLoads()).toEqual(['daily|0', 'weekly|0', 'weekly|-1']);

    // Same provider: the period, the day and the data stay; nothing is loaded again.
    await openView('Performance');
    expect(periodButton('weekly')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTestId('dashboard-status')).toHaveTextContent('Showing weekly activity');
    expect(screen.getByRole('button', { name: 'Next day' })).toBeEnabled();
    expect(dashboardLoads()).toHaveLength(3);

    // Leaving for Reports discards it; coming back starts at a day, today.
    await openView('Reports');
    expect(screen.queryByRole('group', { name: 'Period' })).toBeNull();
    await openView('Performance');
    expect(periodButton('daily')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'Next day' })).toBeDisabled();
    expect(dashboardLoads()).toEqual(['daily|0', 'weekly|0', 'weekly|-1', 'daily|0']);
  });

  it('starts the dashboard with "Loading dashboard..." after a stay in Settings', async () => {
    const first = bridge.defer('get_dashboard_data');
    render(<App />);
    await settle();
    await first.resolve({ logs: [] });
    await openView('Settings');
    bridge.defer('get_dashboard_data'); // the next load hangs
    await openView('Performance');
    expect(screen.getByTestId('dashboard-status')).toHaveTextContent('Loading dashboard...');
  });

  it('asks for the report list once for the whole page, whatever views are shown', async () => {
    render(<App />);
    await settle();
    await openView('Reports');
    await openView('Dashboard');
    await openView('Reports');
    expect(bridge.callsOf('list_reports')).toHaveLength(1);
  });
});
