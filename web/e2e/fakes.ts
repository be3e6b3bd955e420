// Loopback stand-ins of the outside services a report touches, run by the
// end-to-end tests: the AI proxy (a valid report answer, late, or a 502),
// the report sharing service (records every body it gets) and a recording
// `open` placed first on the harness's PATH.
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';

import { freshDir } from './harness';

export interface FakeServer {
  url: string;
  /** Parsed JSON bodies of the requests received, in order. */
  bodies: unknown[];
  paths: string[];
  close(): Promise<void>;
}

async function serve(
  handle: (path: string, body: unknown, res: ServerResponse) => void | Promise<void>,
): Promise<FakeServer> {
  const bodies: unknown[] = [];
  const paths: string[] = [];
  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body: unknown = text;
      try {
        body = JSON.parse(text);
      } catch {
        // kept as text
      }
      bodies.push(body);
      paths.push(req.url ?? '');
      void handle(req.url ?? '', body, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    bodies,
    paths,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

function json(res: ServerResponse, status: number, value: unknown) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

export type AiMode = 'ok' | 'fail';

export interface FakeAiProxy extends FakeServer {
  /** What the next completions answer: the report (after `delayMs`) or a 502. */
  mode: AiMode;
  delayMs: number;
}

export const AI_FAILURE_TEXT = 'The model provider is unavailable right now (502)';

/** The model's answer for a report: the JSON object the report prompt asks for. */
export function reportAnswer(): string {
  return JSON.stringify({
    summary: 'A focused stretch on the parser rewrite with one short detour into videos.',
    highlights: ['Finished the parser refactoring', 'Kept the build green'],
    time_allocation: [
      { activity: 'Parser refactoring', app: 'Code', seconds: 4000, percent: 70, rank: 1 },
      { activity: 'Running the build', app: 'Terminal', seconds: 1200, percent: 20, rank: 2 },
      { activity: 'other', app: '', seconds: 600, percent: 10, rank: 3 },
    ],
    activity_details: [
      { activity: 'Parser refactoring', detail: 'Moved the expression parser to the new token stream.' },
      { activity: 'Running the build', detail: 'Ran the full build twice and fixed one warning.' },
    ],
  });
}

export async function startAiProxy(): Promise<FakeAiProxy> {
  let proxy: FakeAiProxy | null = null;
  const server = await serve(async (_path, _body, res) => {
    const { mode, delayMs } = proxy!;
    if (delayMs > 0) await new Promise((r) => setTimeout(r, delayMs));
    if (mode === 'fail') json(res, 502, { error: AI_FAILURE_TEXT });
    else json(res, 200, { content: reportAnswer(), provider: 'fake', model: 'fake-report-model' });
  });
  proxy = Object.assign(server, { mode: 'ok' as AiMode, delayMs: 0 });
  return proxy;
}

/** The sharing service: every publication gets the id "r{n}" and a link under the service. */
export async function startShareService(): Promise<FakeServer> {
  let n = 0;
  let url = '';
  const server = await serve((_path, _body, res) => {
    n += 1;
    json(res, 201, { id: `r${n}`, url: `${url}/r/r${n}` });
  });
  url = server.url;
  return server;
}

export interface RecordingOpen {
  /** A folder holding the recording `open`; put it first on PATH. */
  binDir: string;
  /** The argument lists `open` was run with, one per call. */
  calls(): string[][];
}

export function recordingOpen(): RecordingOpen {
  const binDir = freshDir('pellmarsh-e2e-bin-');
  const log = path.join(binDir, 'open.log');
  const script = path.join(binDir, 'open');
  // One JSON array of the arguments per line.
  writeFileSync(
    script,
    `#!/bin/sh\nnode -e 'process.stdout.write(JSON.stringify(process.argv.slice(1)) + "\\n")' -- "$@" >> '${log}'\nexit 0\n`,
  );
  chmodSync(script, 0o755);
  return {
    binDir,
    calls: () =>
      existsSync(log)
        ? readFileSync(log, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((l) => JSON.parse(l) as string[])
        : [],
  };
}
