import { joinClassNames } from '../lib/classNames';

/** An on/off switch; its label points at it by `id`. */
export function ToggleSwitch({
  id,
  checked,
  onChange,
  disabled,
}: {
  id: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      id={id}
      type="button"
      role="switch"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={joinClassNames(
        'relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition outline-none disabled:opacity-40',
        checked ? 'bg-accent' : 'bg-raised',
      )}
    >
      <span
        aria-hidden="true"
        className={joinClassNames(
          'inline-block size-4 rounded-full bg-white shadow transition-transform',
          checked ? 'translate-x-[18px]' : 'translate-x-[2px]',
        )}
      />
    </button>
  );
}
