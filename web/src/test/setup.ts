import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';

import { uninstallFakeBridge } from './fakeBridge';

afterEach(() => {
  cleanup();
  uninstallFakeBridge();
  vi.useRealTimers();
});
