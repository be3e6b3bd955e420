import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { gzipSync } from 'node:zlib';

import { expect, test } from 'vitest';

import { repoRoot } from './harness';

// The page's JavaScript as the program embeds it, gzip-compressed.
test('first-load JS stays within 400 KB gzip', () => {
  const dist = path.join(repoRoot, 'web', 'dist');
  const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
  const gz = (file: string) => gzipSync(readFileSync(path.join(dist, file)), { level: 9 }).length;
  const all = readdirSync(path.join(dist, 'assets')).filter((f) => f.endsWith('.js'));
  const firstLoad = [...html.matchAll(/(?:src|href)="\/(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
  const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;
  const firstBytes = firstLoad.reduce((sum, f) => sum + gz(f), 0);
  const allBytes = all.reduce((sum, f) => sum + gz(path.join('assets', f)), 0);
  const onDemand = all
    .filter((f) => !firstLoad.includes(`assets/${f}`))
    .map((f) => `${f.replace(/-[\w-]{8}\.js$/, '.js')} ${kb(gz(path.join('assets', f)))}`);
  console.log(`page JS gzip: first load ${kb(firstBytes)} (${firstLoad.length} files), all ${kb(allBytes)} (${all.length} files)`);
  console.log(`page JS gzip, loaded on demand: ${onDemand.join(', ')}`);
  expect(firstLoad.length).toBeGreaterThan(0);
  // The rasteriser and the PDF library load when an export starts.
  expect(firstLoad.filter((f) => /html2canvas|jspdf/i.test(f))).toEqual([]);
  expect(firstBytes).toBeLessThanOrEqual(400 * 1024);
});
