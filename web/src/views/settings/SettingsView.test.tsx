import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';

import { advance, installFakeBridge, settle } from '../../test/fakeBridge';
import { SettingsView, type SettingsTab } from './SettingsView';

const STORED = {
  goal: 'Write the thesis',
  interval_secs: 30,
  cache_ttl_minutes: 20,
  tray_show_working_time: true,
  tray_time_display: 'focus_time',
  window_width: 1300,
  window_height: 900,
  daily_focus_goal_minutes: 240,
  report_language: 'ko',
  include_focus_rate: false,
};

function Harness({ initial = 'goal' as SettingsTab }) {
  const [tab, setTab] = useState<SettingsTab>(initial);
  return <SettingsView tab={tab} onTabChange={setTab} />;
}

function bridgeWithSettings(stored: Record<string, unknown> = STORED) {
  const bridge = installFakeBridge();
  bridge.answer('get_app_settings', stored);
  bridge.answer('save_app_settings', null);
  bridge.answer('get_screenshots_dir', '/home/u/.tarnwick/screenshots');
  bridge.answer('get_screen_cache_stats', { bytes: 1536, file_count: 1, path: '/home/u/.tarnwick/screenshots' });
  return bridge;
}

const hoursField = () => screen.getByLabelText('Daily focus goal (hours)') as HTMLInputElement;
const submit = (name = 'Save Settings') => fireEvent.submit(screen.getByRole('button', { name }).closest('form')!);

describe('Goal tab', () => {
  it('loads the settings: store_screenshots on unless exactly false, hours from minutes', async () => {
    bridgeWithSettings();
    render(<Harness />);
    await settle();
    expect(screen.getByLabelText('Focus criteria')).toHaveValue('Write the thesis');
    expect(hoursField().value).toBe('4');
    expect(screen.getByRole('switch')).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByText("Shown as progress toward today's target (240 minutes).")).toBeInTheDocument();
    expect(screen.getByText('1.50 KB')).toBeInTheDocument();
    expect(screen.getByText('1 file stored for screenshots and AI review.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open /home/u/.tarnwick/screenshots' })).toBeInTheDocument();
  });

  it('shows the switch off for a stored false', async () => {
    bridgeWithSettings({ ...STORED, store_screenshots: false });
    render(<Harness />);
    await settle();
    expect(screen.getByRole('switch')).toHaveAttribute('aria-checked', 'false');
  });

  it('refuses 1.3 hours by the field step and saves 0.25 hours as 15 minutes', async () => {
    const bridge = bridgeWithSettings();
    render(<Harness />);
    await settle();
    await userEvent.clear(hoursField());
    await userEvent.type(hoursField(), '1.3');
    expect(hoursField().validity.stepMismatch).toBe(true);
    expect(hoursField().form!.checkValidity()).toBe(false);

    await userEvent.clear(hoursField());
    await userEvent.type(hoursField(), '0.25');
    expect(hoursField().form!.checkValidity()).toBe(true);
    submit();
    await settle();
    await settle();
    expect(bridge.callsOf('save_app_settings')).toHaveLength(1);
    expect(bridge.callsOf('save_app_settings')[0].payload).toMatchObject({ daily_focus_goal_minutes: 15 });
    expect(screen.getByText('Settings saved')).toBeInTheDocument();
  });

  it('an emptied daily goal is refused; emptied interval and retention go out as 0', async () => {
    const bridge = bridgeWithSettings();
    render(<Harness />);
    await settle();
    await userEvent.clear(hoursField());
    expect(hoursField().form!.checkValidity()).toBe(false);
    await userEvent.type(hoursField(), '2');
    await userEvent.clear(screen.getByLabelText('Screenshot interval (seconds)'));
    await userEvent.clear(screen.getByLabelText('Cache retention (minutes)'));
    expect(hoursField().form!.checkValidity()).toBe(true);
    submit();
    await settle();
    await settle();
    expect(bridge.callsOf('save_app_settings')[0].payload).toMatchObject({
      interval_secs: 0,
      cache_ttl_minutes: 0,
      daily_focus_goal_minutes: 120,
    });
  });

  it('saves over a fresh read, so a resize or tray choice made meanwhile survives', async () => {
    const bridge = bridgeWithSettings();
    render(<Harness />);
    await settle();
    // Meanwhile the window was resized and the tray's display changed.
    bridge.answer('get_app_settings', { ...STORED, window_width: 1600, tray_time_display: 'desk_time', goal: 'old' });
    await userEvent.clear(screen.getByLabelText('Focus criteria'));
    await userEvent.type(screen.getByLabelText('Focus criteria'), 'Ship the release');
    await userEvent.click(screen.getByRole('switch'));
    submit();
    await settle();
    await settle();
    expect(bridge.callsOf('save_app_settings')[0].payload).toEqual({
      ...STORED,
      goal: 'Ship the release',
      window_width: 1600,
      tray_time_display: 'desk_time',
      store_screenshots: false,
    });
  });

  it('reports load and save failures', async () => {
    const bridge = installFakeBridge();
    bridge.fail('get_app_settings');
    bridge.fail('save_app_settings', 'Home directory not found');
    render(<Harness />);
    await settle();
    expect(screen.getByText('Failed to load app settings')).toBeInTheDocument();
    expect(screen.getByText('0 B')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear cache' })).toBeDisabled();
    submit();
    await settle();
    await settle();
    expect(screen.getByText('Failed to save settings')).toBeInTheDocument();
  });

  it('clears the cache through its dialog, keeping the dialog open on failure', async () => {
    const bridge = bridgeWithSettings();
    bridge.fail('clear_screen_cache');
    render(<Harness />);
    await settle();
    await userEvent.click(screen.getByRole('button', { name: 'Clear cache' }));
    const dialog = screen.getByRole('dialog', { name: 'Clear screen cache?' });
    expect(dialog).toHaveTextContent('This permanently deletes 1.50 KB (1 file) from the local screenshots folder.');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Clear cache' }));
    await settle();
    expect(screen.getByText('Failed to clear screen cache')).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    bridge.answer('clear_screen_cache', { bytes: 0, file_count: 0, path: '/home/u/.tarnwick/screenshots' });
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clear cache' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Screen cache cleared')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear cache' })).toBeDisabled();
  });
});

describe('AI Engine tab', () => {
  it('keeps an unknown provider unless one is picked and shows the default model for an unknown one', async () => {
    const bridge = installFakeBridge();
    bridge.answer('get_ai_settings', {
      mode: 'self',
      provider: 'mistral',
      self_api_key: 'sk-1',
      self_models: { grok: 'grok-9', openai: 'gpt-4o', anthropic: 'claude-haiku-4-5' },
    });
    bridge.answer('save_ai_settings', null);
    render(<Harness initial="ai-engine" />);
    await settle();
    expect(screen.getByLabelText('LLM model for selected provider')).toHaveTextContent('Grok 4.1 fast (default, optimized)');
    expect(screen.getByPlaceholderText('Paste your API key')).toHaveAttribute('type', 'password');
    submit('Save AI Engine Settings');
    await settle();
    expect(bridge.callsOf('save_ai_settings')[0].payload).toEqual({
      mode: 'self',
      provider: 'mistral',
      self_api_key: 'sk-1',
      self_models: { grok: 'grok-4-1-fast-non-reasoning', openai: 'gpt-4o', anthropic: 'claude-haiku-4-5' },
    });
    expect(screen.getByText('AI settings saved')).toBeInTheDocument();
  });

  it('switches the mode with the cards', async () => {
    const bridge = installFakeBridge();
    bridge.fail('get_ai_settings');
    bridge.fail('save_ai_settings');
    render(<Harness initial="ai-engine" />);
    await settle();
    expect(screen.getByText('Failed to load AI settings')).toBeInTheDocument();
    expect(screen.getByText('Pellmarsh AI pricing')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: /My API key/ }));
    expect(screen.getByRole('button', { name: /My API key/ })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('Cost guidance for your API key')).toBeInTheDocument();
    submit('Save AI Engine Settings');
    await settle();
    expect(screen.getByText('Failed to save AI settings')).toBeInTheDocument();
  });
});

describe('Report tab', () => {
  it('waits for the settings, then saves language and rate over a fresh read', async () => {
    const bridge = bridgeWithSettings();
    const first = bridge.defer('get_app_settings');
    render(<Harness initial="report" />);
    expect(screen.getByText('Loading report settings…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Save Settings' })).toBeNull();
    await first.resolve({ ...STORED, report_language: '' });
    expect(screen.getByLabelText('Reporting language')).toHaveTextContent('Same as goal');
    await userEvent.click(screen.getByRole('switch'));
    bridge.answer('get_app_settings', { ...STORED, window_height: 1000 });
    submit();
    await settle();
    await settle();
    expect(bridge.callsOf('save_app_settings')[0].payload).toEqual({
      ...STORED,
      window_height: 1000,
      report_language: 'auto',
      include_focus_rate: true,
    });
    expect(screen.getByText('Report settings saved')).toBeInTheDocument();
  });

  it('says when the settings cannot be loaded', async () => {
    installFakeBridge().fail('get_app_settings');
    render(<Harness initial="report" />);
    await settle();
    expect(screen.getByText('Failed to load report settings')).toBeInTheDocument();
  });
});

describe('Logs tab', () => {
  const log = (ts: string, over: Record<string, unknown> = {}) => ({
    timestamp: ts,
    status: 'success',
    app: 'Editor',
    provider: 'grok',
    estimated_tokens: 500,
    estimated_prompt_tokens: 0,
    estimated_completion_tokens: 0,
    screenshot_path: '',
    error: '',
    llm_input_prompt: '',
    llm_output_raw: '',
    ...over,
  });

  it('loads, polls silently without change on the same newest entry, and shows prompts as text', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = installFakeBridge();
    const first = {
      logs: [log('2026-05-04T10:00:00Z', { llm_input_prompt: '<script>window.hacked=1</script><b>bold</b>' })],
      summary: { total: 1, success: 1, error: 0, total_estimated_tokens: 500, total_estimated_cost_usd: 0 },
    };
    bridge.answer('get_capture_logs', first);
    bridge.answer('open_screenshot', null);
    render(<Harness initial="logs" />);
    await settle();
    expect(bridge.callsOf('get_capture_logs')[0]).toEqual({ limit: 1000 });
    expect(screen.getByText('Loaded 1 log entries')).toBeInTheDocument();

    // Same newest timestamp: the silent poll applies nothing (the summary stays).
    bridge.answer('get_capture_logs', { ...first, summary: { ...first.summary, total: 99 } });
    await advance(5000);
    expect(bridge.callsOf('get_capture_logs')).toHaveLength(2);
    expect(screen.queryByText('99')).toBeNull();

    bridge.answer('get_capture_logs', {
      logs: [log('2026-05-04T10:05:00Z', { screenshot_path: '/s/shot.jpg' }), ...first.logs],
      summary: { ...first.summary, total: 2 },
    });
    await advance(5000);
    expect(screen.getByText('Loaded 2 log entries')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(bridge.callsOf('open_screenshot')).toEqual([{ path: '/s/shot.jpg' }]);
    expect(screen.queryByRole('dialog')).toBeNull();

    await userEvent.click(screen.getByText('View'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('<script>window.hacked=1</script><b>bold</b>').tagName).toBe('PRE');
    expect(dialog.querySelector('script, b')).toBeNull();
    expect(within(dialog).getByText('(empty)')).toBeInTheDocument();
  });

  it('shows the empty table of an empty answer, and a failed first load without it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = installFakeBridge().answer('get_capture_logs', { logs: [], summary: {} });
    const view = render(<Harness initial="logs" />);
    await settle();
    expect(screen.getByText('No capture logs yet')).toBeInTheDocument();
    view.unmount();
    bridge.fail('get_capture_logs');
    render(<Harness initial="logs" />);
    await settle();
    expect(screen.getByText('Failed to load capture logs')).toBeInTheDocument();
    expect(screen.queryByText('No capture logs yet')).toBeNull();
  });
});

describe('SettingsView', () => {
  it('mounts only the active tab and reloads it when opened again', async () => {
    const bridge = bridgeWithSettings();
    bridge.answer('get_ai_settings', { mode: 'internal', provider: 'grok', self_api_key: '', self_models: {} });
    render(<Harness />);
    await settle();
    await userEvent.click(screen.getByRole('tab', { name: 'AI Engine' }));
    expect(screen.queryByLabelText('Focus criteria')).toBeNull();
    await userEvent.click(screen.getByRole('tab', { name: 'Goal' }));
    await settle();
    expect(bridge.callsOf('get_app_settings')).toHaveLength(2);
    expect(screen.getByRole('tab', { name: 'Goal' })).toHaveAttribute('aria-selected', 'true');
  });
});
