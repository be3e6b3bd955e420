import { expect, it } from 'vitest';

import { joinClassNames } from './classNames';

it('joins truthy parts and lets the later utility win', () => {
  expect(joinClassNames('px-2 text-xs', false, null, ['py-1', { hidden: false, block: true }], 'px-4')).toBe(
    'text-xs py-1 block px-4',
  );
  expect(joinClassNames('bg-well', 'bg-accent')).toBe('bg-accent');
});
