import { useCallback, useEffect, useRef, useState } from 'react';

import { errorText, invoke } from '../../bridge';
import { Modal } from '../../components/Modal';
import { captionClass, cardClass, secondaryButtonClass } from '../../lib/classNames';
import { useMountedRef, useVisiblePoll } from '../../lib/hooks';
import { entryCost, sevenDayBars, tokenSplit, type CaptureLogEntry, type CaptureLogSummary } from './settingsLogic';

export const LOGS_POLL_MS = 5000;
const EMPTY_SUMMARY: CaptureLogSummary = {
  total: 0,
  success: 0,
  error: 0,
  total_estimated_tokens: 0,
  total_estimated_cost_usd: 0,
};

const localTime = (ts: string) => {
  const t = Date.parse(ts);
  return Number.isFinite(t) ? new Date(t).toLocaleString() : ts;
};
const dash = (s: string | undefined) => (s ? s : '-');
const dollars = (n: number, digits: number) => `$${n.toFixed(digits)}`;

function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-md border border-border/50 bg-panel p-3">
      <p className={captionClass}>{label}</p>
      <p className="mt-1 font-mono text-lg text-ink">{value.toLocaleString()}</p>
    </div>
  );
}

function CostCard({ logs }: { logs: CaptureLogEntry[] }) {
  const bars = sevenDayBars(logs);
  const today = bars[bars.length - 1]?.cost ?? 0;
  const average = bars.reduce((s, b) => s + b.cost, 0) / 7;
  return (
    <div className="mt-3.5 rounded-md border border-border/50 bg-panel p-4">
      <div className="flex flex-wrap items-end justify-between gap-4">
        <div>
          <p className={captionClass}>Today</p>
          <p className="text-3xl font-light text-ink" data-testid="cost-today">
            {dollars(today, 4)}
          </p>
          <p className={captionClass}>Estimated capture cost (Grok 4.1 Fast rates)</p>
        </div>
        <div className="flex h-[100px] items-end gap-2" aria-label="Cost of the last seven days">
          {bars.map((b) => (
            <div key={b.start.toISOString()} className="flex w-7 flex-col items-center gap-1">
              <div className="flex h-20 w-full items-end">
                <div
                  title={`${b.start.toLocaleDateString()} — ${dollars(b.cost, 4)}`}
                  data-testid="cost-bar"
                  data-accent={b.accent ? 'true' : 'false'}
                  className={`w-full rounded-t-sm ${b.accent ? 'bg-accent' : 'bg-chart-muted'}`}
                  style={{ height: `${Math.max(2, b.heightShare * 80)}px` }}
                />
              </div>
              <span className="text-[10px] text-muted">{b.start.toLocaleDateString(undefined, { weekday: 'short' })}</span>
            </div>
          ))}
        </div>
      </div>
      <div className="mt-3 flex flex-wrap gap-6 text-xs text-ink-secondary">
        <span>
          7-day daily average <span className="font-mono text-ink">{dollars(average, 4)}</span>
        </span>
        <span>
          Week (7 × daily average) <span className="font-mono text-ink">{dollars(average * 7, 4)}</span>
        </span>
      </div>
      <p className={`${captionClass} mt-2`}>Bars are the last seven local days (oldest left). Totals depend on loaded log history.</p>
    </div>
  );
}

function PromptDialog({ entry, onClose }: { entry: CaptureLogEntry; onClose: () => void }) {
  const box = (label: string, text: string | undefined) => (
    <div className="mt-3">
      <p className="text-xs font-semibold text-ink-secondary">{label}</p>
      <pre className="mt-1 max-h-[35vh] overflow-auto rounded-sm bg-well p-2.5 font-mono text-[11px] break-words whitespace-pre-wrap text-ink select-text">
        {text ? text : '(empty)'}
      </pre>
    </div>
  );
  return (
    <Modal labelledBy="prompt-debug-title" className="max-w-3xl" onBackdrop={onClose}>
      <div className="flex items-center justify-between gap-3">
        <h2 id="prompt-debug-title" className="text-sm font-semibold text-ink">
          {`Prompt Debug - ${localTime(entry.timestamp)}`}
        </h2>
        <button type="button" className={secondaryButtonClass} onClick={onClose}>
          Close
        </button>
      </div>
      {box('Input Prompt', entry.llm_input_prompt)}
      {box('Output Raw', entry.llm_output_raw)}
    </Modal>
  );
}

export function LogsTab() {
  const [logs, setLogs] = useState<CaptureLogEntry[]>([]);
  const [summary, setSummary] = useState<CaptureLogSummary>(EMPTY_SUMMARY);
  const [status, setStatus] = useState('');
  // Until the first answer only the status line shows: no answer yet is not "no logs".
  const [answered, setAnswered] = useState(false);
  const [open, setOpen] = useState<CaptureLogEntry | null>(null);
  const newest = useRef<string | null>(null);
  const mounted = useMountedRef();

  const load = useCallback(
    async (silent: boolean) => {
      if (!silent) setStatus('Loading logs...');
      try {
        const answer = await invoke<{ logs?: CaptureLogEntry[]; summary?: Partial<CaptureLogSummary> }>(
          'get_capture_logs',
          { limit: 1000 },
        );
        if (!mounted.current) return;
        const list = Array.isArray(answer?.logs) ? answer.logs : [];
        const top = list[0]?.timestamp ?? null;
        if (silent && newest.current !== null && top === newest.current) return;
        setLogs(list);
        setSummary({ ...EMPTY_SUMMARY, ...(answer?.summary ?? {}) });
        newest.current = top;
        setAnswered(true);
        setStatus(`Loaded ${list.length} log entries`);
      } catch (e) {
        console.error('get_capture_logs failed:', errorText(e));
        if (!silent && mounted.current) setStatus('Failed to load capture logs');
      }
    },
    [mounted],
  );

  useEffect(() => {
    void load(false);
  }, [load]);
  useVisiblePoll(() => void load(true), LOGS_POLL_MS);

  return (
    <div>
      <div className="mt-3.5 flex items-center justify-between gap-3">
        <p className={captionClass}>Capture and AI classification history for debugging and cost tracking.</p>
        <button type="button" className={secondaryButtonClass} onClick={() => void load(false)}>
          Refresh
        </button>
      </div>
      {answered ? (
        <>
          <div className="mt-3.5 grid grid-cols-2 gap-3 md:grid-cols-4">
            <Figure label="Total" value={summary.total} />
            <Figure label="Success" value={summary.success} />
            <Figure label="Error" value={summary.error} />
            <Figure label="Estimated Tokens" value={summary.total_estimated_tokens} />
          </div>
          <CostCard logs={logs} />
        </>
      ) : null}
      <div className={cardClass}>
        <p className={captionClass} role="status" data-testid="logs-status">
          {status}
        </p>
        {answered ? (
          <div className="mt-2 overflow-x-auto">
            <table className="w-full min-w-[900px] table-fixed text-left text-xs">
              <thead className="text-muted">
                <tr className="border-b border-divider">
                  {['Time', 'Status', 'App', 'Provider', 'Input tokens', 'Output tokens', 'Cost', 'Image', 'Prompt/Output', 'Error'].map(
                    (h) => (
                      <th key={h} className="px-2 py-1.5 font-medium">
                        {h}
                      </th>
                    ),
                  )}
                </tr>
              </thead>
              <tbody className="text-ink-secondary">
                {logs.length === 0 ? (
                  <tr>
                    <td colSpan={10} className="px-2 py-4 text-center text-muted">
                      No capture logs yet
                    </td>
                  </tr>
                ) : (
                  logs.map((e, i) => {
                    const split = tokenSplit(e);
                    return (
                      <tr
                        key={`${e.timestamp}-${i}`}
                        className="cursor-pointer border-b border-divider hover:bg-well"
                        onClick={() => setOpen(e)}
                      >
                        <td className="px-2 py-1.5">{localTime(e.timestamp)}</td>
                        <td className="px-2 py-1.5">{dash(e.status)}</td>
                        <td className="truncate px-2 py-1.5">{dash(e.app)}</td>
                        <td className="px-2 py-1.5">{dash(e.provider)}</td>
                        <td className="px-2 py-1.5 font-mono">{split.input}</td>
                        <td className="px-2 py-1.5 font-mono">{split.output}</td>
                        <td className="px-2 py-1.5 font-mono">{dollars(entryCost(e), 6)}</td>
                        <td className="px-2 py-1.5">
                          {e.screenshot_path ? (
                            <button
                              type="button"
                              className="text-accent hover:underline"
                              onClick={(ev) => {
                                ev.stopPropagation();
                                invoke('open_screenshot', { path: e.screenshot_path }).catch((err) =>
                                  console.error('open_screenshot failed:', errorText(err)),
                                );
                              }}
                            >
                              Open
                            </button>
                          ) : (
                            '-'
                          )}
                        </td>
                        <td className="px-2 py-1.5">{e.llm_input_prompt || e.llm_output_raw ? 'View' : '-'}</td>
                        <td className="max-w-[340px] truncate px-2 py-1.5 text-muted" title={e.error || undefined}>
                          {dash(e.error)}
                        </td>
                      </tr>
                    );
                  })
                )}
              </tbody>
            </table>
          </div>
        ) : null}
      </div>
      {open ? <PromptDialog entry={open} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}
