import { defineConfig } from 'vitest/config';

// End-to-end tests: each file starts build/pellmarsh-harness on a fresh home
// and drives Debian's chromium against it (see e2e/harness.ts).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    maxWorkers: 2,
  },
});
