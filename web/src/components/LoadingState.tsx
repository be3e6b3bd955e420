import { captionClass, cardClass, joinClassNames } from '../lib/classNames';

/**
 * What a view shows in place of its figures until its first answer arrives,
 * so that no answer yet never reads as no data: the load's status line
 * ("Loading …", or the failure once the first load failed).
 */
export function LoadingState({ text, className }: { text: string; className?: string }) {
  return (
    <div className={joinClassNames(cardClass, className)} data-testid="loading-state">
      <p className={captionClass} role="status">
        {text}
      </p>
    </div>
  );
}
