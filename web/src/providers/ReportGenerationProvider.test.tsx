import { act, render, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { localDateKey } from '../lib/format';
import { addDays, buildDayList, buildWeekList, weekStartOf } from '../lib/reportDates';
import { installFakeBridge, settle } from '../test/fakeBridge';
import { report } from '../test/reportFixtures';
import { ReportGenerationProvider, useReportGeneration, type ReportGeneration } from './ReportGenerationProvider';

// Renders the provider with a consumer that can be unmounted, as the view is
// when the user leaves it; `api.current` is the latest context value.
function mount() {
  const api: { current: ReportGeneration | null } = { current: null };
  let setShown: (v: boolean) => void = () => {};
  function Consumer() {
    api.current = useReportGeneration();
    return null;
  }
  function Shell() {
    const [shown, set] = useState(true);
    setShown = set;
    return <ReportGenerationProvider>{shown ? <Consumer /> : <Keep api={api} />}</ReportGenerationProvider>;
  }
  // While the view is away the test still reads the provider through a second consumer.
  function Keep({ api: a }: { api: { current: ReportGeneration | null } }) {
    a.current = useReportGeneration();
    return null;
  }
  render(<Shell />);
  return { api: () => api.current!, show: (v: boolean) => act(() => setShown(v)) };
}

const today = localDateKey();

describe('ReportGenerationProvider', () => {
  it('loads the list once at start; a failed reload keeps the list', async () => {
    const bridge = installFakeBridge();
    const stored = [report({ period_start: today })];
    bridge.answer('list_reports', stored);
    const { api } = mount();
    await settle();
    expect(bridge.callsOf('list_reports')).toHaveLength(1);
    expect(api().reports).toEqual(stored);
    bridge.fail('list_reports', 'database is locked');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(() => api().refreshReports());
    expect(api().reports).toEqual(stored);
    expect(logged).toHaveBeenCalled();
  });

  it('starts one job for a double start, reloads the list before the job ends, and survives the view leaving', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', []);
    const { api, show } = mount();
    await settle();
    const generation = bridge.defer('generate_daily_report');
    act(() => {
      api().generateDaily(today);
      api().generateDaily(today);
    });
    await settle();
    expect(bridge.callsOf('generate_daily_report')).toEqual([{ day: today }]);
    expect(api().isGenerating('daily', today)).toBe(true);
    expect(api().jobFor('daily', today)).toMatchObject({ key: `daily:${today}`, reportType: 'daily', status: 'running' });

    show(false);
    const reload = bridge.defer('list_reports');
    await generation.resolve(report({ period_start: today }));
    // Still running until the list has arrived.
    expect(api().isGenerating('daily', today)).toBe(true);
    await reload.resolve([report({ period_start: today })]);
    show(true);
    expect(api().jobFor('daily', today)).toBeNull();
    expect(api().reports.map((r) => r.period_start)).toEqual([today]);
  });

  it('keeps a failure until it is cleared, and refuses nothing after it', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', []);
    bridge.fail('generate_weekly_report', 'Weekly reports need at least one daily report');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { api, show } = mount();
    await settle();
    const monday = weekStartOf(today);
    act(() => api().generateWeekly(monday));
    await settle();
    expect(bridge.callsOf('generate_weekly_report')).toEqual([{ dayInWeek: monday }]);
    show(false);
    show(true);
    expect(api().jobFor('weekly', monday)).toMatchObject({
      status: 'error',
      error: 'Weekly reports need at least one daily report',
    });
    expect(api().isGenerating('weekly', monday)).toBe(false);
    // A failed key can be started again.
    bridge.answer('generate_weekly_report', null);
    act(() => {
      api().clearJobError('weekly', monday);
      api().generateWeekly(monday);
    });
    await settle();
    expect(bridge.callsOf('generate_weekly_report')).toHaveLength(2);
    expect(api().jobFor('weekly', monday)).toBeNull();
  });

  it('does not clear a running job, and ignores an empty day', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', []);
    const { api } = mount();
    await settle();
    const pending = bridge.defer('generate_daily_report');
    act(() => {
      api().generateDaily('');
      api().generateDaily(today);
      api().clearJobError('daily', today);
    });
    expect(api().isGenerating('daily', today)).toBe(true);
    expect(bridge.callsOf('generate_daily_report')).toHaveLength(1);
    await pending.resolve(null);
  });

  it('moves a selection that is not in its list to the first key', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', []);
    const { api } = mount();
    await settle();
    expect(api().selectedDay).toBe(today);
    expect(api().selectedWeek).toBe(weekStartOf(today));
    act(() => {
      api().setSelectedDay('2001-01-01');
      api().setSelectedWeek(addDays(today, 1));
    });
    expect(api().selectedDay).toBe(today);
    expect(api().selectedWeek).toBe(weekStartOf(today));
  });

  it('fails outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useReportGeneration())).toThrow(
      'useReportGeneration must be used within ReportGenerationProvider',
    );
  });
});

describe('report lists', () => {
  const T = '2026-06-14'; // a Sunday

  it('holds 90 days and 26 weeks without reports, newest first', () => {
    const days = buildDayList([], T);
    expect(days).toHaveLength(90);
    expect(days[0]).toBe(T);
    expect(days[89]).toBe(addDays(T, -89));
    const weeks = buildWeekList([], T);
    expect(weeks).toHaveLength(26);
    expect(weeks[0]).toBe('2026-06-08');
    expect(weeks[25]).toBe(addDays('2026-06-08', -175));
  });

  it('adds a daily report 120 days old after the recent days, never one after today, each key once', () => {
    const old = addDays(T, -120);
    const days = buildDayList(
      [report({ period_start: old }), report({ period_start: T }), report({ period_start: addDays(T, 1) }), report({ report_type: 'weekly', period_start: addDays(T, -200) })],
      T,
    );
    expect(days).toHaveLength(91);
    expect(days[90]).toBe(old);
  });

  it('adds the Monday of a daily report older than 26 weeks, and weekly starts', () => {
    const weeks = buildWeekList(
      [report({ period_start: '2025-06-05' }), report({ report_type: 'weekly', period_start: '2025-01-06' })],
      T,
    );
    expect(weeks).toHaveLength(28);
    expect(weeks.slice(-2)).toEqual(['2025-06-02', '2025-01-06']);
  });

  it.each([
    ['2026-06-14', '2026-06-08'], // Sunday
    ['2026-06-08', '2026-06-08'], // Monday
    ['2026-03-01', '2026-02-23'], // across a month
    ['2027-01-02', '2026-12-28'], // across a year
    ['not a date', 'not a date'],
    ['2026-02-30', '2026-02-30'],
  ])('weekStartOf(%s) is %s', (key, monday) => {
    expect(weekStartOf(key)).toBe(monday);
  });
});
