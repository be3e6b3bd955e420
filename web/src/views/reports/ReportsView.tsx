import { useEffect, useMemo, useRef, useState } from 'react';

import { errorText, invoke } from '../../bridge';
import type { ReportDto } from '../../bridge/types';
import { LoadingState } from '../../components/LoadingState';
import { ReportDocument } from '../../components/ReportDocument';
import {
  CopyIcon,
  DownloadIcon,
  ExternalLinkIcon,
  ReportsIcon,
  RestartIcon,
  ShareIcon,
  TrashIcon,
} from '../../components/icons';
import { ViewHead } from '../../components/ViewHead';
import {
  captionClass,
  cardClass,
  joinClassNames,
  primaryButtonClass,
  secondaryButtonClass,
} from '../../lib/classNames';
import { formatHoursMinutes, localDateKey } from '../../lib/format';
import { useMountedRef } from '../../lib/hooks';
import { dayLabel, parseDateKey, weekLabel } from '../../lib/reportDates';
import { exportReportPdf, reportPdfFileName } from '../../lib/reportPdf';
import { jobKey, useReportGeneration, type ReportType } from '../../providers/ReportGenerationProvider';

/** The report sharing service's name, as the build sets it. */
export const SHARE_SERVICE_NAME: string = import.meta.env.VITE_SHARE_SERVICE_NAME || 'Pellmarsh Share';

export const DELETE_QUESTION = 'Delete this report? A previously shared link will keep working.';

type BusyAction = 'pdf' | 'share' | 'delete' | null;

const ENTRY_CLASS = 'flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-xs outline-none transition';
const DOT_CLASS = 'size-1.5 shrink-0 rounded-full';

/** Writes text to the system clipboard; false (and a console line) when refused. */
async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('The clipboard is not available');
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    console.error('Copying to the clipboard failed:', e);
    return false;
  }
}

const monthDay: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };

function dayText(key: string, options: Intl.DateTimeFormatOptions): string {
  const d = parseDateKey(key);
  return d ? d.toLocaleDateString(undefined, options) : key;
}

function dateTimeText(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleString();
}

/** "{period} · Generated {created} · model {model}[ · shared {shared}][ · focus {focus}]". */
export function reportFooter(r: ReportDto): string {
  const period =
    r.report_type === 'weekly'
      ? `${dayText(r.period_start, monthDay)} – ${dayText(r.period_end, monthDay)}`
      : dayText(r.period_start, { weekday: 'short', ...monthDay, year: 'numeric' });
  let text = `${period} · Generated ${dateTimeText(r.created_at)} · model ${r.model || 'n/a'}`;
  if (r.shared_at) text += ` · shared ${dateTimeText(r.shared_at)}`;
  if (r.focus_seconds > 0) text += ` · focus ${formatHoursMinutes(r.focus_seconds)}`;
  return text;
}

// One status line; a long text (a sharing failure can carry the service's
// whole answer) is cut to three lines and shown whole as tooltip.
function StatusLine({ text, danger, testId }: { text: string; danger?: boolean; testId?: string }) {
  if (!text) return null;
  return (
    <p
      data-testid={testId}
      className={joinClassNames(danger ? 'text-xs text-danger-text' : captionClass, 'mt-2 line-clamp-3 break-words select-text')}
      title={text}
      role={danger ? 'alert' : 'status'}
    >
      {text}
    </p>
  );
}

export function ReportsView() {
  const gen = useReportGeneration();
  const { tab, reports, refreshReports } = gen;
  const [busy, setBusy] = useState<BusyAction>(null);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);
  const mounted = useMountedRef();
  const copiedTimer = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (copiedTimer.current !== null) window.clearTimeout(copiedTimer.current);
    },
    [],
  );

  const selected = tab === 'daily' ? gen.selectedDay : gen.selectedWeek;
  const keys = tab === 'daily' ? gen.dayKeys : gen.weekKeys;
  const byKey = useMemo(() => new Map(reports.map((r) => [jobKey(r.report_type, r.period_start), r])), [reports]);
  const report = byKey.get(jobKey(tab, selected)) ?? null;
  const job = gen.jobFor(tab, selected);
  // Labels read today's date whenever they are drawn.
  const today = localDateKey();
  const label = (key: string) => (tab === 'daily' ? dayLabel(key, today) : weekLabel(key, today));

  const clearStatus = () => {
    setNotice('');
    setError('');
  };
  // Shown only while the view is: an action that ends after it was left says nothing.
  const whileShown = (fn: () => void) => {
    if (mounted.current) fn();
  };

  const chooseTab = (next: ReportType) => {
    gen.setTab(next);
    clearStatus();
  };
  const choose = (key: string) => {
    if (tab === 'daily') gen.setSelectedDay(key);
    else gen.setSelectedWeek(key);
    clearStatus();
  };
  const generate = (type: ReportType, periodStart: string) => {
    clearStatus();
    gen.clearJobError(type, periodStart);
    if (type === 'weekly') gen.generateWeekly(periodStart);
    else gen.generateDaily(periodStart);
  };

  const runAction = async (action: Exclude<BusyAction, null>, work: () => Promise<void>) => {
    setBusy(action);
    try {
      await work();
    } catch (e) {
      console.error(`Report ${action} failed:`, e);
      whileShown(() => {
        setNotice('');
        setError(errorText(e));
      });
    } finally {
      whileShown(() => setBusy(null));
    }
  };

  const downloadPdf = (r: ReportDto) =>
    runAction('pdf', async () => {
      setNotice('Exporting PDF…');
      setError('');
      const base64Data = await exportReportPdf(r.markdown, r.activities ?? [], r.focus_seconds);
      const path = await invoke<string>('save_report_pdf', {
        fileName: reportPdfFileName(r.report_type, r.period_start),
        base64Data,
      });
      whileShown(() => setNotice(`PDF saved to ${path}`));
    });

  const share = (r: ReportDto) =>
    runAction('share', async () => {
      setNotice(`Publishing report to ${SHARE_SERVICE_NAME}…`);
      setError('');
      const shared = await invoke<ReportDto>('share_report', { reportId: r.id });
      await refreshReports();
      // Say the link was copied only when the clipboard took it.
      const copiedLink = shared?.share_url ? await copyText(shared.share_url) : false;
      whileShown(() =>
        setNotice(copiedLink ? 'Report published. Share link copied to clipboard.' : 'Report published.'),
      );
    });

  const remove = (r: ReportDto) => {
    if (!window.confirm(DELETE_QUESTION)) return;
    return runAction('delete', async () => {
      setError('');
      await invoke('delete_report', { reportId: r.id });
      await refreshReports();
      whileShown(() => setNotice('Report deleted.'));
    });
  };

  const copyLink = async (url: string) => {
    if (!(await copyText(url))) return;
    whileShown(() => {
      setCopied(true);
      if (copiedTimer.current !== null) window.clearTimeout(copiedTimer.current);
      copiedTimer.current = window.setTimeout(() => setCopied(false), 2000);
    });
  };

  const openLink = (url: string) => {
    invoke('open_share_url', { url }).catch((e) => {
      console.error('open_share_url failed:', e);
      whileShown(() => setError(errorText(e)));
    });
  };

  const typeWord = tab;
  let pane;
  if (job?.status === 'running') {
    pane = (
      <div className={joinClassNames(cardClass, 'mt-0 flex flex-col items-center gap-3 py-12 text-center')} data-testid="report-generating">
        <div className="report-progress-track">
          <div className="report-progress-bar" />
        </div>
        <p className="text-sm font-medium text-ink">Generating {typeWord} report…</p>
        <p className={captionClass}>{label(selected)}</p>
        <p className={captionClass}>You can leave this page — generation continues in the background.</p>
      </div>
    );
  } else if (report) {
    const url = report.share_url;
    pane = (
      <div className={joinClassNames(cardClass, 'mt-0')} data-testid="report-pane">
        <div className="flex flex-wrap gap-2">
          <button type="button" className={joinClassNames(secondaryButtonClass, 'gap-1.5')} disabled={busy !== null} onClick={() => void downloadPdf(report)}>
            <DownloadIcon size={14} />
            {busy === 'pdf' ? 'Exporting…' : 'Download PDF'}
          </button>
          <button type="button" className={joinClassNames(secondaryButtonClass, 'gap-1.5')} disabled={busy !== null} onClick={() => void share(report)}>
            <ShareIcon size={14} />
            {busy === 'share' ? 'Publishing…' : url ? 'Copy share link' : 'Share'}
          </button>
          <button
            type="button"
            className={joinClassNames(secondaryButtonClass, 'gap-1.5')}
            disabled={busy !== null}
            onClick={() => generate(report.report_type === 'weekly' ? 'weekly' : 'daily', report.period_start)}
          >
            <RestartIcon size={14} />
            Regenerate
          </button>
          <button
            type="button"
            className={joinClassNames(secondaryButtonClass, 'gap-1.5 bg-danger/10 text-danger-text hover:bg-danger/20 hover:text-danger-text')}
            disabled={busy !== null}
            onClick={() => void remove(report)}
          >
            <TrashIcon size={14} />
            Delete
          </button>
        </div>
        {url ? (
          <div className="mt-3 flex min-w-0 items-center gap-2 rounded-sm bg-well px-3 py-2" data-testid="public-link">
            <span className="shrink-0 text-xs font-medium text-muted">Public link</span>
            <span className="min-w-0 flex-1 truncate font-mono text-xs text-ink select-text">{url}</span>
            <button type="button" className={joinClassNames(secondaryButtonClass, 'gap-1 bg-panel px-2 py-1')} onClick={() => void copyLink(url)}>
              <CopyIcon size={12} />
              {copied ? 'Copied' : 'Copy'}
            </button>
            <button type="button" className={joinClassNames(secondaryButtonClass, 'gap-1 bg-panel px-2 py-1')} onClick={() => openLink(url)}>
              <ExternalLinkIcon size={12} />
              Open
            </button>
          </div>
        ) : null}
        {job?.status === 'error' ? <StatusLine text={job.error ?? ''} danger /> : null}
        <div className="mt-4 overflow-x-auto">
          <ReportDocument markdown={report.markdown} activities={report.activities} focusSeconds={report.focus_seconds} />
        </div>
        <p className={joinClassNames(captionClass, 'mt-4 border-t border-divider pt-3')} data-testid="report-footer">
          {reportFooter(report)}
        </p>
      </div>
    );
  } else {
    pane = (
      <div className={joinClassNames(cardClass, 'mt-0 flex flex-col items-center gap-2 py-12 text-center')} data-testid="report-empty">
        <ReportsIcon size={28} className="text-dim" />
        <p className="text-sm font-medium text-ink">No {typeWord} report yet</p>
        <p className={captionClass}>{label(selected)}</p>
        {job?.status === 'error' ? <StatusLine text={job.error ?? ''} danger /> : null}
        <button type="button" className={joinClassNames(primaryButtonClass, 'mt-2')} onClick={() => generate(tab, selected)}>
          Generate {typeWord} report
        </button>
        {tab === 'weekly' ? <p className={captionClass}>Weekly reports need at least one daily report in the week.</p> : null}
      </div>
    );
  }

  return (
    <section className="flex min-h-0 flex-1 flex-col">
      <ViewHead title="Reports">
        <div className="flex items-center gap-2">
          <div className="flex rounded-sm bg-well p-0.5" role="group" aria-label="Report type">
            {(['daily', 'weekly'] as const).map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={tab === t}
                className={joinClassNames(
                  'rounded-sm px-3 py-1 text-xs font-medium outline-none transition',
                  tab === t ? 'bg-panel text-ink shadow-sm' : 'text-muted hover:text-ink',
                )}
                onClick={() => chooseTab(t)}
              >
                {t === 'daily' ? 'Daily' : 'Weekly'}
              </button>
            ))}
          </div>
          <button type="button" className={secondaryButtonClass} onClick={() => void refreshReports()}>
            Refresh
          </button>
        </div>
      </ViewHead>
      <StatusLine text={notice} testId="report-notice" />
      <StatusLine text={error} danger testId="report-error" />
      {/* Until the list has answered, no day can be told to have no report. */}
      {gen.listState !== 'ready' ? (
        <LoadingState text={gen.listState === 'failed' ? 'Failed to load reports' : 'Loading reports…'} className="mt-3.5" />
      ) : (
        <div className="mt-3.5 grid min-h-0 flex-1 grid-cols-1 gap-4 overflow-y-auto md:grid-cols-[220px_minmax(0,1fr)] md:overflow-hidden">
          <nav className="flex min-h-0 flex-col overflow-hidden rounded-md border border-border/50 bg-void" aria-label={tab === 'daily' ? 'Days' : 'Weeks'}>
            <h2 className="px-3 pt-3 pb-1 text-[11px] font-semibold tracking-wide text-muted uppercase">{tab === 'daily' ? 'Days' : 'Weeks'}</h2>
            <ul className="max-h-72 min-h-0 flex-1 overflow-y-auto px-1.5 pb-2 md:max-h-none">
              {keys.map((key) => {
                const has = byKey.has(jobKey(tab, key));
                const running = gen.isGenerating(tab, key);
                const active = key === selected;
                return (
                  <li key={key}>
                    <button
                      type="button"
                      aria-current={active ? 'true' : undefined}
                      data-key={key}
                      className={`${ENTRY_CLASS} ${active ? 'bg-accent/10 text-accent' : has ? 'bg-panel text-ink' : 'text-dim hover:text-ink'}`}
                      onClick={() => choose(key)}
                    >
                      <span className={`${DOT_CLASS} ${running ? 'animate-pulse bg-accent' : has ? 'bg-accent' : 'bg-border'}`} />
                      <span className="min-w-0 flex-1 truncate">{label(key)}</span>
                      {running ? <span>…</span> : has ? <ReportsIcon size={12} /> : null}
                    </button>
                  </li>
                );
              })}
            </ul>
          </nav>
          <div className="min-h-0 overflow-y-auto">{pane}</div>
        </div>
      )}
    </section>
  );
}
