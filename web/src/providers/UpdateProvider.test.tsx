import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { UpdateNotice } from '../components/UpdateNotice';
import { advance, installFakeBridge, sendToChannel, settle } from '../test/fakeBridge';
import { CHECK_EVERY_MS, FIRST_CHECK_MS, releaseNoteLine, UpdateProvider, useAppUpdate } from './UpdateProvider';

describe('release note line', () => {
  const long = 'x'.repeat(100);
  it.each([
    ['', null],
    ['   \n  ', null],
    ['# 0.1.8\n## Fixes\n- Faster start-up\n- Other', 'Faster start-up'],
    ['*   Star bullet  ', 'Star bullet'],
    ['# Only headings\n# More', null],
    [long, `${'x'.repeat(77)}…`],
    ['y'.repeat(80), 'y'.repeat(80)],
    ['\n\nPlain first line\nsecond', 'Plain first line'],
  ])('%j -> %j', (notes, line) => {
    expect(releaseNoteLine(notes)).toBe(line);
  });
});

const mount = () =>
  render(
    <UpdateProvider>
      <UpdateNotice />
    </UpdateProvider>,
  );

describe('update notifier', () => {
  it('checks 8 s after mount, shows progress, offers the restart and then stays ready', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('plugin:updater|check', { version: '0.1.8', notes: '## New\n- Quicker charts', date: '2026-05-01' });
    const install = bridge.defer('plugin:updater|download_and_install');
    bridge.answer('plugin:process|restart', null);
    mount();
    await advance(FIRST_CHECK_MS - 1);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(0);
    await advance(1);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([{ timeout: 60000 }]);
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Downloading v0.1.8 — Quicker charts');

    const channel = install.args!.onEvent;
    await sendToChannel(channel, { event: 'Started', data: { contentLength: 200 } });
    await sendToChannel(channel, { event: 'Progress', data: { chunkLength: 50 } });
    expect(screen.getByRole('status')).toHaveTextContent('Downloading v0.1.8… 25%');
    await sendToChannel(channel, { event: 'Progress', data: { chunkLength: 500 } });
    expect(screen.getByRole('status')).toHaveTextContent('Downloading v0.1.8… 100%');
    await install.resolve();
    const restart = screen.getByRole('button', { name: 'Restart to update (v0.1.8)' });

    await advance(CHECK_EVERY_MS * 2);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    fireEvent.click(restart);
    await settle();
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it('shows no percentage without a total, and goes back to idle silently on failure', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    bridge.answer('plugin:updater|check', { version: '0.2.0', notes: '' });
    const install = bridge.defer('plugin:updater|download_and_install');
    mount();
    await advance(FIRST_CHECK_MS);
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Downloading v0.2.0…');
    await sendToChannel(install.args!.onEvent, { event: 'Started', data: { contentLength: null } });
    await sendToChannel(install.args!.onEvent, { event: 'Progress', data: { chunkLength: 10 } });
    expect(screen.getByRole('status')).toHaveTextContent(/^Downloading v0\.2\.0…$/);
    await install.reject('signature verification failed');
    expect(screen.queryByRole('status')).toBeNull();

    // The next check, a day later, tries again; an empty answer stays idle.
    bridge.answer('plugin:updater|check', null);
    await advance(CHECK_EVERY_MS);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows "Checking for updates…" while a check runs and never starts a second one', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    const check = bridge.defer('plugin:updater|check');
    mount();
    await advance(FIRST_CHECK_MS);
    expect(screen.getByRole('status')).toHaveTextContent('Checking for updates…');
    await advance(CHECK_EVERY_MS);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    await check.reject('timed out');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('does nothing outside the window "main" or outside the program', async () => {
    vi.useFakeTimers();
    const other = installFakeBridge('settings');
    other.answer('plugin:updater|check', { version: '9.9.9' });
    const view = mount();
    await advance(CHECK_EVERY_MS * 2);
    expect(other.callsOf('plugin:updater|check')).toHaveLength(0);
    view.unmount();

    delete (window as { __PELLMARSH__?: unknown }).__PELLMARSH__;
    mount();
    await advance(CHECK_EVERY_MS);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('ignores an answer that arrives after unmount, and useAppUpdate is null outside its provider', async () => {
    vi.useFakeTimers();
    const bridge = installFakeBridge();
    const check = bridge.defer('plugin:updater|check');
    const view = mount();
    await advance(FIRST_CHECK_MS);
    view.unmount();
    await check.resolve({ version: '0.1.9' });
    expect(bridge.callsOf('plugin:updater|download_and_install')).toHaveLength(0);

    let seen: unknown = 'unset';
    function Probe() {
      seen = useAppUpdate();
      return null;
    }
    render(<Probe />);
    expect(seen).toBeNull();
  });
});
