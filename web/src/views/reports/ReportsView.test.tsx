import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { localDateKey } from '../../lib/format';
import { addDays, weekStartOf } from '../../lib/reportDates';
import { ReportGenerationProvider } from '../../providers/ReportGenerationProvider';
import { advance, installFakeBridge, settle } from '../../test/fakeBridge';
import { report } from '../../test/reportFixtures';
import { DELETE_QUESTION, reportFooter, ReportsView, SHARE_SERVICE_NAME } from './ReportsView';

const pdf = vi.hoisted(() => ({ export: vi.fn(async () => 'JVBERi0=') }));
vi.mock('../../lib/reportPdf', async (original) => ({
  ...(await original<typeof import('../../lib/reportPdf')>()),
  exportReportPdf: pdf.export,
}));

const today = localDateKey();
const clipboard = { writeText: vi.fn(async (_text: string) => {}) };

beforeEach(() => {
  clipboard.writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
  pdf.export.mockReset();
  pdf.export.mockResolvedValue('JVBERi0=');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// The view in the provider, with a switch that leaves and returns as the sidebar does.
function mount() {
  let setShown: (v: boolean) => void = () => {};
  function Shell() {
    const [shown, set] = useState(true);
    setShown = set;
    return <ReportGenerationProvider>{shown ? <ReportsView /> : <p>elsewhere</p>}</ReportGenerationProvider>;
  }
  render(<Shell />);
  return { show: (v: boolean) => act(() => setShown(v)) };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const status = () => screen.queryByRole('status')?.textContent ?? '';
const alertText = () => screen.queryByRole('alert')?.textContent ?? '';

describe('ReportsView generation', () => {
  it('generates a day, goes on while the view is away, and shows the report on return', async () => {
    const bridge = installFakeBridge();
    let stored: ReturnType<typeof report>[] = [];
    bridge.answer('list_reports', () => stored);
    mount();
    await settle();
    expect(screen.getByText('No daily report yet')).toBeInTheDocument();
    const pending = bridge.defer('generate_daily_report');
    const generateButton = button('Generate daily report');
    fireEvent.click(generateButton);
    fireEvent.click(generateButton);
    await settle();
    expect(bridge.callsOf('generate_daily_report')).toEqual([{ day: today }]);
    expect(screen.getByText('Generating daily report…')).toBeInTheDocument();
    expect(screen.getByText('You can leave this page — generation continues in the background.')).toBeInTheDocument();
    expect(document.querySelector('.report-progress-bar')).not.toBeNull();

    stored = [report({ period_start: today })];
    await pending.resolve(stored[0]);
    await settle();
    expect(screen.getByTestId('report-pane')).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 1, name: /Daily Focus Report/ })).toBeInTheDocument();
  });

  it('leaving during a generation and returning shows the result', async () => {
    const bridge = installFakeBridge();
    let stored: ReturnType<typeof report>[] = [];
    bridge.answer('list_reports', () => stored);
    const { show } = mount();
    await settle();
    const pending = bridge.defer('generate_daily_report');
    fireEvent.click(button('Generate daily report'));
    await settle();
    show(false);
    stored = [report({ period_start: today })];
    await pending.resolve(null);
    await settle();
    show(true);
    expect(screen.getByTestId('report-pane')).toBeInTheDocument();
  });

  it('shows a failed generation in the empty pane until "Generate" clears it', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', () => []);
    bridge.fail('generate_daily_report', 'Report request failed (502 Bad Gateway): upstream down');
    const { show } = mount();
    await settle();
    fireEvent.click(button('Generate daily report'));
    await settle();
    show(false);
    show(true);
    expect(within(screen.getByTestId('report-empty')).getByRole('alert')).toHaveTextContent(
      'Report request failed (502 Bad Gateway): upstream down',
    );
    const pending = bridge.defer('generate_daily_report');
    fireEvent.click(button('Generate daily report'));
    expect(screen.queryByRole('alert')).toBeNull();
    await pending.resolve(null);
  });

  it('shows a failed regeneration above the report it kept, cleared by "Regenerate"', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', () => [report({ period_start: today })]);
    bridge.fail('generate_daily_report', 'Model answer was not valid JSON');
    mount();
    await settle();
    fireEvent.click(button('Regenerate'));
    await settle();
    const pane = screen.getByTestId('report-pane');
    expect(within(pane).getByRole('alert')).toHaveTextContent('Model answer was not valid JSON');
    expect(within(pane).getByRole('heading', { level: 1, name: /Daily Focus Report/ })).toBeInTheDocument();
    const pending = bridge.defer('generate_daily_report');
    fireEvent.click(button('Regenerate'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Generating daily report…')).toBeInTheDocument();
    await pending.resolve(null);
  });

  it('offers the weekly empty pane with its hint for this week', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', () => []);
    bridge.answer('generate_weekly_report', null);
    mount();
    await settle();
    fireEvent.click(button('Weekly'));
    expect(screen.getByText('No weekly report yet')).toBeInTheDocument();
    expect(screen.getByText('Weekly reports need at least one daily report in the week.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Weeks' })).toBeInTheDocument();
    expect(screen.getAllByText(/^This week · /)).not.toHaveLength(0);
    fireEvent.click(button('Generate weekly report'));
    await settle();
    expect(bridge.callsOf('generate_weekly_report')).toEqual([{ dayInWeek: weekStartOf(today) }]);
  });
});

describe('ReportsView actions', () => {
  function withReport(overrides = {}) {
    const bridge = installFakeBridge();
    const stored = report({ period_start: today, ...overrides });
    bridge.answer('list_reports', () => [stored]);
    return { bridge, stored };
  }

  it('downloads the PDF under its file name and says where it went', async () => {
    const { bridge, stored } = withReport();
    bridge.answer('save_report_pdf', '/home/u/Downloads/pellmarsh-daily-report.pdf');
    mount();
    await settle();
    fireEvent.click(button('Download PDF'));
    expect(status()).toBe('Exporting PDF…');
    await settle();
    expect(pdf.export).toHaveBeenCalledWith(stored.markdown, stored.activities, stored.focus_seconds);
    expect(bridge.callsOf('save_report_pdf')).toEqual([
      { fileName: `pellmarsh-daily-report-${today}.pdf`, base64Data: 'JVBERi0=' },
    ]);
    expect(status()).toBe('PDF saved to /home/u/Downloads/pellmarsh-daily-report.pdf');
  });

  it('shows an export failure in the error line and clears the notice', async () => {
    withReport();
    pdf.export.mockRejectedValue(new Error('Canvas 2D context unavailable'));
    mount();
    await settle();
    fireEvent.click(button('Download PDF'));
    await settle();
    expect(status()).toBe('');
    expect(alertText()).toBe('Canvas 2D context unavailable');
  });

  it('disables all four actions while one is busy', async () => {
    const { bridge } = withReport();
    const pending = bridge.defer('share_report');
    mount();
    await settle();
    fireEvent.click(button('Share'));
    expect(status()).toBe(`Publishing report to ${SHARE_SERVICE_NAME}…`);
    for (const name of ['Download PDF', 'Publishing…', 'Regenerate', 'Delete']) expect(button(name)).toBeDisabled();
    await pending.reject('Publish request failed: connection refused');
    await settle();
    expect(button('Download PDF')).toBeEnabled();
    expect(alertText()).toBe('Publish request failed: connection refused');
  });

  it('publishes, copies the link and says so; the link row copies and opens', async () => {
    vi.useFakeTimers();
    const { bridge, stored } = withReport();
    const shared = { ...stored, share_id: 'abc', share_url: 'https://share.test/report/abc', shared_at: '2026-06-14T22:00:00+02:00' };
    bridge.answer('share_report', shared);
    bridge.answer('open_share_url', null);
    mount();
    await settle();
    bridge.answer('list_reports', () => [shared]);
    fireEvent.click(button('Share'));
    await settle();
    expect(bridge.callsOf('share_report')).toEqual([{ reportId: stored.id }]);
    expect(clipboard.writeText).toHaveBeenCalledWith('https://share.test/report/abc');
    expect(status()).toBe('Report published. Share link copied to clipboard.');
    const row = screen.getByTestId('public-link');
    expect(row).toHaveTextContent('Public link');
    // The link is text, never a link element.
    expect(row.querySelector('a')).toBeNull();
    expect(within(row).getByText('https://share.test/report/abc')).toBeInTheDocument();
    expect(button('Copy share link')).toBeInTheDocument();

    fireEvent.click(within(row).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(within(row).getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await advance(2000);
    expect(within(row).getByRole('button', { name: 'Copy' })).toBeInTheDocument();

    fireEvent.click(within(row).getByRole('button', { name: 'Open' }));
    await settle();
    expect(bridge.callsOf('open_share_url')).toEqual([{ url: 'https://share.test/report/abc' }]);
  });

  it('says only "Report published." when the clipboard refuses the link', async () => {
    const { bridge, stored } = withReport();
    bridge.answer('share_report', { ...stored, share_url: 'https://share.test/report/x' });
    clipboard.writeText = vi.fn(async () => {
      throw new Error('Write permission denied.');
    });
    mount();
    await settle();
    fireEvent.click(button('Share'));
    await settle();
    expect(status()).toBe('Report published.');
  });

  it('cuts a long failure to three lines and keeps it whole as tooltip', async () => {
    const { bridge } = withReport({ share_url: 'https://share.test/report/x' });
    bridge.fail('open_share_url', 'x'.repeat(5000));
    mount();
    await settle();
    fireEvent.click(button('Open'));
    await settle();
    const line = screen.getByRole('alert');
    expect(line).toHaveClass('line-clamp-3');
    expect(line).toHaveAttribute('title', 'x'.repeat(5000));
  });

  it('deletes after the confirmation and offers generating the same day', async () => {
    const { bridge } = withReport();
    let stored = [report({ period_start: today })];
    bridge.answer('list_reports', () => stored);
    bridge.answer('delete_report', () => {
      stored = [];
      return null;
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    mount();
    await settle();
    fireEvent.click(button('Delete'));
    expect(confirm).toHaveBeenCalledWith(DELETE_QUESTION);
    expect(bridge.callsOf('delete_report')).toEqual([]);
    confirm.mockReturnValue(true);
    fireEvent.click(button('Delete'));
    await settle();
    expect(bridge.callsOf('delete_report')).toHaveLength(1);
    expect(status()).toBe('Report deleted.');
    expect(button('Generate daily report')).toBeInTheDocument();
  });

  it('does not show the notice of an action that ends after the view was left', async () => {
    const { bridge, stored } = withReport();
    const pending = bridge.defer('share_report');
    const { show } = mount();
    await settle();
    fireEvent.click(button('Share'));
    show(false);
    await pending.resolve({ ...stored, share_url: 'https://share.test/r' });
    await settle();
    show(true);
    expect(status()).toBe('');
    expect(button('Share')).toBeEnabled();
  });

  it('clears the notice and error when a tab or an entry is chosen', async () => {
    const { bridge } = withReport();
    bridge.fail('share_report', 'Report not found');
    mount();
    await settle();
    fireEvent.click(button('Share'));
    await settle();
    expect(alertText()).toBe('Report not found');
    fireEvent.click(button('Yesterday'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('No daily report yet')).toBeInTheDocument();
    fireEvent.click(button('Today'));
    fireEvent.click(button('Share'));
    await settle();
    fireEvent.click(button('Weekly'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('reportFooter', () => {
  it('names period, creation, model, sharing and focus', () => {
    const weekly = report({
      report_type: 'weekly',
      period_start: '2026-06-08',
      period_end: '2026-06-14',
      model: '',
      shared_at: '2026-06-15T10:00:00+02:00',
      focus_seconds: 5400,
    });
    const text = reportFooter(weekly);
    expect(text).toMatch(/^Jun 8 – Jun 14 · Generated .+ · model n\/a · shared .+ · focus 1h 30m$/);
    const daily = reportFooter(report({ period_start: '2026-06-14', focus_seconds: 0, model: 'm1' }));
    expect(daily).toMatch(/^Sun, Jun 14, 2026 · Generated .+ · model m1$/);
  });

  it('lists the days with labels, a report icon and the dot of a running job', async () => {
    const bridge = installFakeBridge();
    bridge.answer('list_reports', () => [report({ period_start: addDays(today, -1) })]);
    bridge.defer('generate_daily_report');
    mount();
    await settle();
    const nav = screen.getByRole('navigation', { name: 'Days' });
    expect(within(nav).getAllByRole('button')).toHaveLength(90);
    expect(within(nav).getByRole('button', { name: 'Today' })).toHaveAttribute('aria-current', 'true');
    fireEvent.click(button('Generate daily report'));
    expect(within(nav).getByRole('button', { name: /Today/ })).toHaveTextContent('Today…');
    expect(within(nav).getByRole('button', { name: 'Yesterday' }).querySelector('svg')).not.toBeNull();
  });
});
