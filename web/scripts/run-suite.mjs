// Runs one Vitest suite for ctest and ends its output with what ran: ctest
// counts a whole suite as one test, so without this a skipped test inside it
// cannot be seen.
//
//   node scripts/run-suite.mjs [vitest run arguments...]
//   node scripts/run-suite.mjs --config vitest.e2e.config.ts --reporter=verbose
//
// The last lines read, for example:
//   Vitest summary: 45 tests, 43 passed, 0 failed, 2 skipped
//   Skipped: e2e/dashboard.e2e.ts > a day > the header chip ...
// The exit code is Vitest's.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const vitest = path.join(webDir, 'node_modules', 'vitest', 'vitest.mjs');
const scratch = mkdtempSync(path.join(tmpdir(), 'pellmarsh-suite-'));
const report = path.join(scratch, 'results.json');

const args = process.argv.slice(2);
// The caller's reporter (dot, verbose, ...) stays; the JSON one is added for the summary.
const reporters = args.some((a) => a.startsWith('--reporter')) ? [] : ['--reporter=default'];
const run = spawnSync(
  process.execPath,
  [vitest, 'run', ...args, ...reporters, '--reporter=json', `--outputFile.json=${report}`],
  { cwd: webDir, stdio: 'inherit' },
);

/** "file > describe > name" of a test, with the file relative to web/. */
const nameOf = (file, t) => [path.relative(webDir, file), ...(t.ancestorTitles ?? []), t.title].join(' > ');

let code = run.status ?? 1;
try {
  const results = JSON.parse(readFileSync(report, 'utf8'));
  const tests = (results.testResults ?? []).flatMap((f) => (f.assertionResults ?? []).map((t) => ({ ...t, file: f.name })));
  const count = (...states) => tests.filter((t) => states.includes(t.status)).length;
  const skipped = tests.filter((t) => ['skipped', 'pending', 'todo', 'disabled'].includes(t.status));
  // A file that failed to load has no test results of its own.
  const brokenFiles = (results.testResults ?? []).filter((f) => f.status === 'failed' && (f.assertionResults ?? []).length === 0);
  const lines = [
    '',
    `Vitest summary: ${tests.length} tests, ${count('passed')} passed, ${count('failed')} failed, ${skipped.length} skipped` +
      (brokenFiles.length > 0 ? `, ${brokenFiles.length} files failed to run` : ''),
    ...skipped.map((t) => `Skipped: ${nameOf(t.file, t)}`),
    ...brokenFiles.map((f) => `Failed to run: ${path.relative(webDir, f.name)}`),
  ];
  process.stdout.write(lines.join('\n') + '\n');
} catch (e) {
  process.stdout.write(`\nVitest summary: no results were written (${e instanceof Error ? e.message : e})\n`);
  if (code === 0) code = 1;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(code);
