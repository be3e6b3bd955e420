import { useAppUpdate } from '../providers/UpdateProvider';
import { DownloadIcon, RestartIcon } from './icons';

/** The update notice at the foot of the sidebar. */
export function UpdateNotice() {
  const update = useAppUpdate();
  if (!update || update.phase === 'idle') return null;
  if (update.phase === 'ready' && update.version) {
    return (
      <div className="no-drag border-t border-border p-3">
        <button
          type="button"
          onClick={() => void update.restartToUpdate()}
          className="flex w-full items-center justify-center gap-1.5 rounded-sm bg-accent/10 px-2 py-1.5 text-xs font-medium text-accent transition hover:bg-accent/15"
        >
          <RestartIcon size={14} />
          {`Restart to update (v${update.version})`}
        </button>
      </div>
    );
  }
  const text =
    update.phase === 'checking'
      ? 'Checking for updates…'
      : (update.progressLabel ?? (update.version ? `Downloading v${update.version}…` : 'Downloading update…'));
  return (
    <div className="no-drag border-t border-border p-3">
      <div role="status" aria-live="polite" className="flex items-start gap-1.5 text-[11px] leading-snug text-muted">
        <DownloadIcon size={13} className="mt-px shrink-0" />
        <span className="min-w-0 break-words">{text}</span>
      </div>
    </div>
  );
}
