import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';

import { AppHeader } from '../components/AppHeader';
import { LlmClassificationErrorBanner, ScreenCapturePermissionBanner } from '../components/Banners';
import { advance, installFakeBridge, settle, trackingStatus } from '../test/fakeBridge';
import { LlmClassificationErrorProvider } from './LlmClassificationErrorProvider';
import { ScreenCapturePermissionProvider } from './ScreenCapturePermissionProvider';
import {
  BLOCKED_FALLBACK,
  STALLED_MESSAGE,
  TrackingControlProvider,
  trackingMessageFor,
  useTrackingControl,
} from './TrackingControlProvider';

function Probe() {
  const t = useTrackingControl();
  return (
    <div>
      <p data-testid="message">{t.trackingMessage}</p>
      <p data-testid="warning">{t.dbHealthWarning ?? ''}</p>
      <button type="button" onClick={() => void t.toggleTracking()}>
        toggle
      </button>
    </div>
  );
}

const renderTracking = (extra?: React.ReactNode) =>
  render(
    <TrackingControlProvider>
      <Probe />
      {extra}
    </TrackingControlProvider>,
  );

describe('tracking message', () => {
  it.each([
    [{ collector_stalled: true, resume_blocked: true, resume_blocked_reason: 'fix key' }, STALLED_MESSAGE],
    [{ is_tracking: false, resume_blocked: true, resume_blocked_reason: 'Add your API key.' }, 'Add your API key.'],
    [{ is_tracking: false, resume_blocked: true, resume_blocked_reason: '' }, BLOCKED_FALLBACK],
    [{ is_tracking: true }, 'Tracking active'],
    [{ is_tracking: false }, 'Tracking paused'],
  ])('%o -> %s', (over, text) => {
    expect(trackingMessageFor(trackingStatus(over) as never)).toBe(text);
  });
});

describe('TrackingControlProvider', () => {
  it('throws a named error outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useTrackingControl must be used within TrackingControlProvider');
  });

  it('ends a subscription that resolves after unmount at once', async () => {
    const bridge = installFakeBridge();
    bridge.answer('get_tracking_status', trackingStatus());
    bridge.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
    bridge.holdListens();
    const view = renderTracking();
    view.unmount();
    await bridge.releaseListens();
    await settle();
    expect(bridge.listenerCount('tracking-status-changed')).toBe(0);
    expect(bridge.unlistenCount).toBeGreaterThan(0);
  });

  it('applies events, ignores payload-less ones and polls every 5 s while visible, never while hidden', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('get_tracking_status', trackingStatus());
    bridge.fail('get_db_health');
    renderTracking();
    await settle();
    expect(screen.getByTestId('message')).toHaveTextContent('Tracking active');
    await bridge.emit('tracking-status-changed', trackingStatus({ is_tracking: false }));
    expect(screen.getByTestId('message')).toHaveTextContent('Tracking paused');
    await bridge.emit('tracking-status-changed', null);
    expect(screen.getByTestId('message')).toHaveTextContent('Tracking paused');

    const before = bridge.callsOf('get_tracking_status').length;
    await advance(15_000);
    expect(bridge.callsOf('get_tracking_status').length).toBe(before + 3);
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await advance(60_000);
    expect(bridge.callsOf('get_tracking_status').length).toBe(before + 3);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(bridge.callsOf('get_tracking_status').length).toBe(before + 4);
    await advance(5_000);
    expect(bridge.callsOf('get_tracking_status').length).toBe(before + 5);
  });

  it('refuses a blocked resume without calling the program', async () => {
    const bridge = installFakeBridge();
    bridge.answer(
      'get_tracking_status',
      trackingStatus({ is_tracking: false, resume_blocked: true, resume_blocked_reason: 'Add a key' }),
    );
    bridge.answer('get_db_health', { repaired_this_session: true, corrupted_backup_path: '' });
    bridge.answer('get_dashboard_data', { working_seconds: 0, focus_goal_percent: 0 });
    renderTracking(<AppHeader />);
    await settle();
    const button = screen.getByRole('button', { name: /Resume Blocked/ });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', 'Fix capture or AI settings before resuming');
    await userEvent.click(screen.getByText('toggle'));
    expect(screen.getByTestId('message')).toHaveTextContent('Fix capture or AI settings before resuming tracking.');
    expect(bridge.callsOf('set_tracking_status')).toEqual([]);
    expect(screen.getByTestId('warning')).toHaveTextContent(
      /^Warning: the local data store was corrupted and has been automatically reset\.$/,
    );
  });

  it('pauses through the program and reports a failure', async () => {
    const bridge = installFakeBridge();
    bridge.answer('get_tracking_status', trackingStatus());
    bridge.answer('get_db_health', { repaired_this_session: true, corrupted_backup_path: '/x/db.corrupt-1' });
    const pending = bridge.defer('set_tracking_status');
    renderTracking();
    await settle();
    expect(screen.getByTestId('warning')).toHaveTextContent('Previous data backed up at: /x/db.corrupt-1');
    await userEvent.click(screen.getByText('toggle'));
    expect(screen.getByTestId('message')).toHaveTextContent('Pausing tracking...');
    expect(pending.args).toEqual({ tracking: false });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await pending.reject('database is locked');
    expect(screen.getByTestId('message')).toHaveTextContent('Failed to update tracking status');
  });

  it('says so when the status cannot be read', async () => {
    const bridge = installFakeBridge();
    bridge.fail('get_tracking_status');
    bridge.fail('get_db_health');
    renderTracking();
    await settle();
    expect(bridge.listenerCount('tracking-status-changed')).toBe(1);
    expect(screen.getByTestId('message').textContent).toBe('Unable to read tracking status');
  });

  it('says so when it cannot subscribe to tracking updates', async () => {
    const bridge = installFakeBridge();
    bridge.failListen('tracking-status-changed', 'no session bus');
    const status = bridge.defer('get_tracking_status');
    bridge.fail('get_db_health');
    renderTracking();
    await settle();
    expect(status.called).toBe(true); // the status read is still under way
    expect(screen.getByTestId('message').textContent).toBe('Unable to subscribe to tracking updates');
  });
});

describe('AppHeader chip', () => {
  const mount = () =>
    render(
      <TrackingControlProvider>
        <AppHeader />
      </TrackingControlProvider>,
    );

  it('shows — until the first answer, the clamped figure after it, and — after a failure', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('get_tracking_status', trackingStatus());
    bridge.fail('get_db_health');
    const first = bridge.defer('get_dashboard_data');
    mount();
    expect(screen.getByTestId('today-figure')).toHaveTextContent('—');
    expect(first.args).toEqual({ period: 'daily', dayShift: 0, chartBucketSecs: 300 });
    await first.resolve({ working_seconds: -20, focus_goal_percent: 150 });
    expect(screen.getByTestId('today-figure')).toHaveTextContent('0h 0m (100%)');

    bridge.answer('get_dashboard_data', { working_seconds: 7500, focus_goal_percent: 52.4 });
    await advance(15_000);
    expect(screen.getByTestId('today-figure')).toHaveTextContent('2h 5m (52%)');

    bridge.fail('get_dashboard_data', 'database is locked');
    await bridge.emit('tracking-status-changed', trackingStatus());
    expect(screen.getByTestId('today-figure')).toHaveTextContent('—');

    bridge.answer('get_dashboard_data', { working_seconds: 60, focus_goal_percent: -3 });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(screen.getByTestId('today-figure')).toHaveTextContent('0h 1m (0%)');
  });
});

describe('banners', () => {
  it.each([
    [{ granted: true, transientError: true, message: 'x' }, null, false],
    [{ granted: false, transientError: true, settingsError: true }, 'Tracking paused — display unavailable', false],
    [{ granted: false, settingsError: true }, 'Tracking stopped — settings required', true],
    [{ granted: false }, 'Screen recording permission required', true],
  ])('permission %o', async (status, title, button) => {
    const bridge = installFakeBridge();
    bridge.answer('get_screen_capture_permission_status', status);
    bridge.answer('open_screen_recording_settings', null);
    render(
      <ScreenCapturePermissionProvider>
        <ScreenCapturePermissionBanner />
      </ScreenCapturePermissionProvider>,
    );
    await settle();
    if (title === null) {
      expect(screen.queryByRole('alert')).toBeNull();
      return;
    }
    expect(screen.getByRole('alert')).toHaveTextContent(title);
    const open = screen.queryByRole('button', { name: 'Open System Settings' });
    expect(Boolean(open)).toBe(button);
    if (open) {
      await userEvent.click(open);
      expect(bridge.callsOf('open_screen_recording_settings')).toHaveLength(1);
    }
  });

  it('permission message replaces the text and the poll clears the banner', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('get_screen_capture_permission_status', { granted: true });
    render(
      <ScreenCapturePermissionProvider>
        <ScreenCapturePermissionBanner />
      </ScreenCapturePermissionProvider>,
    );
    await settle();
    await bridge.emit('screen-capture-permission-changed', { granted: false, message: 'Capture failed: no display' });
    expect(screen.getByRole('alert')).toHaveTextContent('Capture failed: no display');
    await advance(5000);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    [{ failed: true, transientError: true, message: 'offline' }, null],
    [{ failed: true, transientError: false, message: '' }, 'Pellmarsh received an empty response from the AI provider.'],
    [{ failed: true, message: 'Missing API key' }, 'Missing API key'],
    [{ failed: false, message: 'stale' }, null],
  ])('AI %o', async (status, text) => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('get_llm_classification_error_status', { failed: false });
    render(
      <LlmClassificationErrorProvider>
        <LlmClassificationErrorBanner />
      </LlmClassificationErrorProvider>,
    );
    await settle();
    await bridge.emit('llm-classification-failed', status);
    if (text === null) expect(screen.queryByRole('alert')).toBeNull();
    else expect(screen.getByRole('alert')).toHaveTextContent(text);
    // No timer: only events and visibility refresh the AI state.
    const calls = bridge.callsOf('get_llm_classification_error_status').length;
    await advance(60_000);
    expect(bridge.callsOf('get_llm_classification_error_status').length).toBe(calls);
    await bridge.emit('llm-classification-recovered', { failed: false });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a hidden page', () => {
  it('asks the program nothing while hidden and refreshes each figure once when shown', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('get_tracking_status', trackingStatus());
    bridge.answer('get_db_health', { repaired_this_session: false, corrupted_backup_path: null });
    bridge.answer('get_dashboard_data', { working_seconds: 60, focus_goal_percent: 1 });
    bridge.answer('get_screen_capture_permission_status', { granted: true });
    bridge.answer('get_llm_classification_error_status', { failed: false });
    render(
      <TrackingControlProvider>
        <ScreenCapturePermissionProvider>
          <LlmClassificationErrorProvider>
            <AppHeader />
          </LlmClassificationErrorProvider>
        </ScreenCapturePermissionProvider>
      </TrackingControlProvider>,
    );
    await settle();
    await advance(15_000);
    const polled = ['get_tracking_status', 'get_screen_capture_permission_status', 'get_dashboard_data'];
    for (const command of polled) expect(bridge.callsOf(command).length).toBeGreaterThan(1);

    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    const before = bridge.calls.length;
    await advance(120_000);
    expect(bridge.calls).toHaveLength(before);

    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(bridge.calls.slice(before).map((c) => c.command).sort()).toEqual(
      [...polled, 'get_llm_classification_error_status'].sort(),
    );
  });
});
