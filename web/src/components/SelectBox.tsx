import * as Select from '@radix-ui/react-select';

import { joinClassNames } from '../lib/classNames';
import { CheckIcon, ChevronDownIcon } from './icons';

export interface SelectOption {
  value: string;
  label: string;
}

/** A drop-down list: 32 pixels high, the list below it, the chosen entry checked. */
export function SelectBox({
  id,
  value,
  options,
  onChange,
  placeholder,
  ariaLabel,
  className,
}: {
  id?: string;
  value: string | undefined;
  options: SelectOption[];
  onChange: (value: string) => void;
  placeholder?: string;
  ariaLabel?: string;
  className?: string;
}) {
  const known = options.some((o) => o.value === value);
  return (
    <Select.Root value={known ? value : undefined} onValueChange={onChange}>
      <Select.Trigger
        id={id}
        aria-label={ariaLabel}
        className={joinClassNames(
          'inline-flex h-8 w-full items-center justify-between gap-2 rounded-sm bg-well px-2.5 text-xs text-ink outline-none focus-visible:bg-raised data-[placeholder]:text-dim',
          className,
        )}
      >
        <Select.Value placeholder={placeholder} />
        <Select.Icon className="text-muted">
          <ChevronDownIcon size={14} />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={4}
          className="z-50 max-h-[min(24rem,calc(100vh-2rem))] min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border border-border bg-panel shadow-lg"
        >
          <Select.Viewport className="p-1">
            {options.map((o) => (
              <Select.Item
                key={o.value}
                value={o.value}
                className="relative flex cursor-default items-center justify-between gap-3 rounded-sm px-2.5 py-1.5 text-xs text-ink outline-none select-none data-[highlighted]:bg-well"
              >
                <Select.ItemText>{o.label}</Select.ItemText>
                <Select.ItemIndicator className="text-accent">
                  <CheckIcon size={13} />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
