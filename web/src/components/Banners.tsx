import type { ReactNode } from 'react';

import { secondaryButtonClass } from '../lib/classNames';
import { useLlmClassificationError } from '../providers/LlmClassificationErrorProvider';
import { useScreenCapturePermission } from '../providers/ScreenCapturePermissionProvider';
import { WarningIcon } from './icons';

function AlertBox({ title, text, action }: { title: string; text: string; action?: ReactNode }) {
  return (
    <div role="alert" className="mb-3.5 flex items-start gap-3 rounded-md border border-danger-strong bg-danger-stronger/40 p-3.5">
      <WarningIcon size={18} className="mt-0.5 shrink-0 text-danger" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold text-ink">{title}</p>
        <p className="mt-1 text-xs text-ink-secondary">{text}</p>
      </div>
      {action}
    </div>
  );
}

/** Title, fallback text and whether a settings button is offered, by permission state. */
export function permissionBannerContent(transientError: boolean, settingsError: boolean) {
  if (transientError) {
    return {
      title: 'Tracking paused — display unavailable',
      text: 'Pellmarsh paused tracking while the display was unavailable. It checks every 10 seconds and resumes automatically when capture works again.',
      button: false,
    };
  }
  if (settingsError) {
    return {
      title: 'Tracking stopped — settings required',
      text: 'Pellmarsh cannot capture your screen. Tracking stays paused until capture works again.',
      button: true,
    };
  }
  return {
    title: 'Screen recording permission required',
    text: 'Pellmarsh cannot capture your screen without Screen Recording and Accessibility access.',
    button: true,
  };
}

export function ScreenCapturePermissionBanner() {
  const { granted, settingsError, transientError, message, openSettings } = useScreenCapturePermission();
  if (granted) return null;
  const content = permissionBannerContent(transientError, settingsError);
  return (
    <AlertBox
      title={content.title}
      text={message || content.text}
      action={
        content.button ? (
          <button type="button" className={secondaryButtonClass} onClick={openSettings}>
            Open System Settings
          </button>
        ) : undefined
      }
    />
  );
}

export const AI_BANNER_FALLBACK =
  'Pellmarsh received an empty response from the AI provider. Tracking is paused until classification works again.';

export function LlmClassificationErrorBanner() {
  const { failed, transientError, message } = useLlmClassificationError();
  if (!failed || transientError) return null;
  return <AlertBox title="AI classification failed" text={message || AI_BANNER_FALLBACK} />;
}
