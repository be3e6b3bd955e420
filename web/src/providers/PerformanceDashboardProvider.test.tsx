import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { DashboardResponse, Period } from '../bridge/dashboardTypes';
import { advance, installFakeBridge, settle, trackingStatus, type FakeBridge } from '../test/fakeBridge';
import {
  FAILED_STATUS,
  LOADING_STATUS,
  PerformanceDashboardProvider,
  usePerformanceDashboard,
  type PerformanceDashboardValue,
} from './PerformanceDashboardProvider';
import { TrackingControlProvider } from './TrackingControlProvider';

type Args = Record<string, unknown>;

let bridge: FakeBridge;
let latest: PerformanceDashboardValue;
let renders = 0;
let visibility: DocumentVisibilityState = 'visible';

function Probe() {
  latest = usePerformanceDashboard();
  renders += 1;
  return <p data-testid="status">{latest.status}</p>;
}

const dashboardFor = (args: Args, newestLog = '2026-03-03T11:00:00-08:00'): DashboardResponse => ({
  labels: [`${args.period}|${args.dayShift}`],
  logs: [{ timestamp: newestLog, app: 'Code' }],
  working_seconds: 100,
});
const activitiesFor = (args: Args) => [{ timestamp: '2026-03-03T11:00:00-08:00', app: `${args.period}|${args.dayShift}`, window_title: 'w', active_seconds: 5 }];

function answerAll(b: FakeBridge) {
  b.answer('get_tracking_status', trackingStatus());
  b.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
  b.answer('get_dashboard_data', (a: Args) => dashboardFor(a));
  b.answer('get_tracking_sessions', [{ started_at: '2026-03-03T09:00:00-08:00', total_seconds: 60, source: 'tray' }]);
  b.answer('get_window_activities', (a: Args) => activitiesFor(a));
}

async function mount() {
  const view = render(
    <TrackingControlProvider>
      <PerformanceDashboardProvider>
        <Probe />
      </PerformanceDashboardProvider>
    </TrackingControlProvider>,
  );
  await settle();
  await settle();
  return view;
}

const shown = () => latest.dashboard.labels?.[0];
const dashCalls = () => bridge.callsOf('get_dashboard_data');
const actCalls = () => bridge.callsOf('get_window_activities');

async function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  await settle();
  document.dispatchEvent(new Event('visibilitychange'));
  await settle();
  await settle();
}

beforeEach(() => {
  process.env.TZ = 'America/Los_Angeles';
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-03T20:00:00Z')); // noon in Los Angeles
  bridge = installFakeBridge();
  renders = 0;
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
});

afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState;
});

describe('PerformanceDashboardProvider', () => {
  it('fails outside its provider', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('usePerformanceDashboard must be used within PerformanceDashboardProvider');
    spy.mockRestore();
  });

  it('loads with three calls, one after the other', async () => {
    answerAll(bridge);
    const dash = bridge.defer('get_dashboard_data');
    const sessions = bridge.defer('get_tracking_sessions');
    await mount();
    expect(screen.getByTestId('status')).toHaveTextContent(LOADING_STATUS);
    expect(dash.args).toEqual({ period: 'daily', dayShift: 0, chartBucketSecs: 300 });
    expect(bridge.callsOf('get_tracking_sessions')).toHaveLength(0);
    await dash.resolve(dashboardFor({ period: 'daily', dayShift: 0 }));
    expect(sessions.args).toEqual({ period: 'daily', dayShift: 0 });
    expect(actCalls()).toHaveLength(0);
    await sessions.resolve([{ started_at: 'a', total_seconds: 5 }]);
    await settle();
    expect(actCalls()).toEqual([{ period: 'daily', dayShift: 0, limit: 800 }]);
    expect(screen.getByTestId('status')).toHaveTextContent('Showing daily activity');
    expect(latest.trackingSessions).toEqual([{ started_at: 'a', total_seconds: 5 }]);
    expect(latest.windowActivities[0].app).toBe('daily|0');
    expect(latest.trackingMessage).toBe('Tracking active');
  });

  it('asks for no sessions for a range, and uses day buckets', async () => {
    answerAll(bridge);
    await mount();
    latest.setPeriod('weekly');
    await settle();
    await settle();
    expect(dashCalls().at(-1)).toEqual({ period: 'weekly', dayShift: 0, chartBucketSecs: 86400 });
    expect(bridge.callsOf('get_tracking_sessions')).toHaveLength(1); // the first, daily load only
    expect(latest.trackingSessions).toEqual([]);
    expect(latest.status).toBe('Showing weekly activity');
  });

  it('changes nothing on a quiet poll with the same fingerprint, and applies a new capture', async () => {
    answerAll(bridge);
    await mount();
    const before = renders;
    const data = latest.dashboard;
    await advance(15_000); // the dashboard poll (and five activity polls with the same rows)
    expect(dashCalls()).toHaveLength(2);
    expect(latest.dashboard).toBe(data);
    expect(renders).toBe(before);

    bridge.answer('get_dashboard_data', (a: Args) => dashboardFor(a, '2026-03-03T11:59:00-08:00'));
    await advance(15_000);
    expect(latest.dashboard).not.toBe(data);
    expect(latest.dashboard.logs?.[0].timestamp).toBe('2026-03-03T11:59:00-08:00');
  });

  it('starts the dashboard poll anew on a change of day', async () => {
    answerAll(bridge);
    await mount();
    await advance(10_000);
    latest.setDayOffset(-1);
    await settle();
    await settle();
    const after = dashCalls().length;
    await advance(10_000); // 20 s since start: the old timer would have fired at 15 s
    expect(dashCalls()).toHaveLength(after);
    await advance(5_000); // 15 s since the change
    expect(dashCalls()).toHaveLength(after + 1);
    expect(dashCalls().at(-1)).toEqual({ period: 'daily', dayShift: -1, chartBucketSecs: 300 });
  });

  it('polls activities every 3 s for a day and every 30 s for a range', async () => {
    answerAll(bridge);
    await mount();
    const start = actCalls().length;
    await advance(9_000);
    expect(actCalls().length - start).toBe(3);
    latest.setPeriod('monthly');
    await settle();
    await settle();
    const afterSwitch = actCalls().length;
    await advance(29_000);
    expect(actCalls()).toHaveLength(afterSwitch);
    await advance(1_000);
    expect(actCalls()).toHaveLength(afterSwitch + 1);
  });

  it('asks nothing while hidden, and loads fully when visible again', async () => {
    answerAll(bridge);
    await mount();
    await setVisibility('hidden');
    const calls = bridge.calls.length;
    await advance(120_000);
    expect(bridge.calls).toHaveLength(calls); // neither the dashboard nor the tracking status
    const d = bridge.defer('get_dashboard_data');
    await setVisibility('visible');
    expect(d.called).toBe(true);
    expect(latest.status).toBe(LOADING_STATUS); // a full load, not a quiet one
  });

  it('returns a past day to today at the first tick after midnight', async () => {
    answerAll(bridge);
    await mount();
    latest.setDayOffset(-2);
    await settle();
    await settle();
    expect(latest.dayLabel).toBe('Sunday, Mar 1, 2026');
    vi.setSystemTime(new Date('2026-03-04T08:00:10Z')); // 00:00:10 on the 4th in Los Angeles
    await advance(15_000);
    await settle();
    expect(latest.dayOffset).toBe(0);
    expect(latest.dayLabel).toBe('Wednesday, Mar 4, 2026');
    expect(dashCalls().at(-1)).toEqual({ period: 'daily', dayShift: 0, chartBucketSecs: 300 });
  });

  it('makes a full load of today at the first tick after midnight when today is shown', async () => {
    answerAll(bridge);
    await mount();
    vi.setSystemTime(new Date('2026-03-04T08:00:10Z'));
    const d = bridge.defer('get_dashboard_data');
    await advance(15_000);
    expect(d.called).toBe(true);
    expect(latest.status).toBe(LOADING_STATUS);
  });

  it('drops a load answer for a selection that has changed', async () => {
    answerAll(bridge);
    const first = bridge.defer('get_dashboard_data');
    await mount();
    latest.setPeriod('weekly');
    await settle();
    await settle();
    expect(shown()).toBe('weekly|0');
    await first.resolve(dashboardFor({ period: 'daily', dayShift: 0 }));
    await settle();
    expect(shown()).toBe('weekly|0');
    expect(latest.status).toBe('Showing weekly activity');
  });

  it("drops a late activity poll of a period no longer selected (it would put the old range's rows back)", async () => {
    answerAll(bridge);
    await mount();
    const poll = bridge.defer('get_window_activities');
    await advance(3_000);
    expect(poll.args).toEqual({ period: 'daily', dayShift: 0, limit: 800 });
    latest.setPeriod('weekly');
    await settle();
    await settle();
    expect(latest.windowActivities[0].app).toBe('weekly|0');
    await poll.resolve(activitiesFor({ period: 'daily', dayShift: 0 }));
    expect(latest.windowActivities[0].app).toBe('weekly|0');
  });

  it('drops a late activity poll of a day no longer selected', async () => {
    answerAll(bridge);
    await mount();
    const poll = bridge.defer('get_window_activities');
    await advance(3_000);
    latest.setDayOffset(-1);
    await settle();
    await settle();
    await poll.resolve(activitiesFor({ period: 'daily', dayShift: 0 }));
    expect(latest.windowActivities[0].app).toBe('daily|-1');
  });

  it('keeps the data and says so when a full load fails; a quiet failure says nothing', async () => {
    answerAll(bridge);
    await mount();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.fail('get_dashboard_data', 'no such table: capture_classifications');
    await advance(15_000); // quiet
    expect(latest.status).toBe('Showing daily activity');
    latest.setDayOffset(-1);
    await settle();
    await settle();
    expect(latest.status).toBe(FAILED_STATUS);
    expect(shown()).toBe('daily|0');
    expect(spy).toHaveBeenCalled();
  });

  it.each([
    ['period', (v: PerformanceDashboardValue) => v.setPeriod('weekly'), 60_000, 'weekly|0'],
    ['day', (v: PerformanceDashboardValue) => v.setDayOffset(-1), 15_000, 'daily|-1'],
  ] as const)(
    'after a failed load on switching %s, the first good poll replaces the previous data',
    async (_what, change, pollMs, wanted) => {
      answerAll(bridge);
      await mount();
      vi.spyOn(console, 'error').mockImplementation(() => {});
      bridge.fail('get_dashboard_data', 'database is locked');
      change(latest);
      await settle();
      await settle();
      expect(latest.status).toBe(FAILED_STATUS);
      expect(shown()).toBe('daily|0');
      // The same newest capture and window row answer the new selection.
      answerAll(bridge);
      await advance(pollMs);
      expect(shown()).toBe(wanted);
      expect(latest.windowActivities[0].app).toBe(wanted);
      expect(latest.status).toBe(`Showing ${wanted.split('|')[0]} activity`);
    },
  );

  it('is not loaded until its first answer, also after a failed first load', async () => {
    answerAll(bridge);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const first = bridge.defer('get_dashboard_data');
    await mount();
    expect(latest.loaded).toBe(false);
    await first.reject('database is locked');
    expect(latest.status).toBe(FAILED_STATUS);
    expect(latest.loaded).toBe(false);
    await advance(15_000); // a quiet poll that succeeds
    expect(latest.loaded).toBe(true);
    expect(shown()).toBe('daily|0');
  });

  it("gives the shown day's key, which follows today's date across midnight", async () => {
    answerAll(bridge);
    vi.setSystemTime(new Date('2026-03-04T07:59:50Z')); // 23:59:50 on the 3rd in Los Angeles
    await mount();
    expect(latest.dayKey).toBe('2026-03-03');
    latest.setDayOffset(-1);
    await settle();
    expect(latest.dayKey).toBe('2026-03-02');
    latest.setDayOffset(0);
    await settle();
    await settle();
    await advance(15_000); // the first tick after midnight
    expect(latest.dayKey).toBe('2026-03-04');
    expect(latest.dayOffset).toBe(0);
  });

  it('gives a day label for the offset and clamps the offset at today', async () => {
    answerAll(bridge);
    await mount();
    expect(latest.dayLabel).toBe('Tuesday, Mar 3, 2026');
    latest.setDayOffset(3);
    await settle();
    expect(latest.dayOffset).toBe(0);
  });
});

// Typed use of Period keeps the test honest about the values it sends.
export const periods: Period[] = ['daily', 'weekly', 'monthly'];
