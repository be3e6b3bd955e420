import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';

import { afterAll, beforeAll, expect, test } from 'vitest';

import { freshDir, openPage, pageFaults, shot, startHarness, type Harness, type PageSession } from './harness';

// A loopback release feed with an executable signed by a key made for this run.
const work = freshDir('pellmarsh-e2e-update-');
const target = path.join(work, 'pellmarsh');
const artifact = path.join(work, 'pellmarsh-0.1.8');
const NEW_BYTES = '#!/bin/sh\necho "pellmarsh 0.1.8"\n'.repeat(200);

let feed: Server;
let h: Harness;
let s: PageSession;

beforeAll(async () => {
  const pub = path.join(work, 'key.pub');
  const sec = path.join(work, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  writeFileSync(artifact, NEW_BYTES);
  execFileSync('minisign', ['-S', '-s', sec, '-m', artifact, '-t', 'pellmarsh 0.1.8'], { stdio: 'ignore' });
  writeFileSync(target, '#!/bin/sh\necho "pellmarsh 0.1.7"\n', { mode: 0o755 });

  feed = createServer((req, res) => {
    const base = `http://127.0.0.1:${(feed.address() as AddressInfo).port}`;
    if (req.url === '/release/latest.json') {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          version: '0.1.8',
          notes: '# 0.1.8\n- Quicker start-up and a calmer tray',
          pub_date: '2026-05-01T10:00:00Z',
          platforms: {
            'linux-x86_64': {
              url: `${base}/pellmarsh-0.1.8`,
              signature: readFileSync(`${artifact}.minisig`).toString('base64'),
            },
          },
        }),
      );
    } else if (req.url === '/pellmarsh-0.1.8') {
      res.setHeader('Content-Type', 'application/octet-stream');
      res.end(readFileSync(artifact));
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise<void>((resolve) => feed.listen(0, '127.0.0.1', resolve));
  const port = (feed.address() as AddressInfo).port;
  h = await startHarness({
    args: [
      '--update-feed',
      `http://127.0.0.1:${port}/release/latest.json`,
      '--update-pubkey',
      readFileSync(pub).toString('base64'),
      '--update-target',
      target,
    ],
  });
  s = await openPage(h);
});

afterAll(async () => {
  await s?.close();
  await h?.stop();
  await new Promise((resolve) => feed?.close(resolve));
});

test('the notice installs a signed update and offers the restart', async () => {
  const { page } = s;
  const restart = page.getByRole('button', { name: 'Restart to update (v0.1.8)' });
  // The first check runs 8 s after the page loads.
  await restart.waitFor({ timeout: 30_000 });
  expect(readFileSync(target, 'utf8')).toBe(NEW_BYTES);
  await shot(page, 'update-ready-light');
  expect(await pageFaults(s)).toEqual([]);

  await restart.click();
  await expect.poll(() => h.output, { timeout: 10_000 }).toContain(`restart ${target}`);
});
