// The end-to-end rig: starts build/pellmarsh-harness on a fresh home folder,
// opens its page in Debian's chromium (headless, fresh profile) with the
// harness token header, records page errors, console errors and CSP
// violations, and writes screenshots to build/screenshots/.
//
//   const h = await startHarness();                 // fresh home, or { home, args, env }
//   const keys = await startSecretService();       // a private bus with an unlocked keyring
//   startHarness({ env: keys.env }) ... await keys.stop();
//   const s = await openPage(h);                   // { page, problems, close }
//   await h.emit('tracking-status-changed', {...}); // an event as the program sends it
//   await h.invoke('get_app_settings');             // a command, as the page calls it
//   await shot(s.page, 'settings-goal-light');
//   expect(s.problems.pageErrors).toEqual([]); ...
//   await s.close(); await h.stop();
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { chromium, type BrowserContext, type Page } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.PELLMARSH_BUILD_DIR ?? path.join(repoRoot, 'build');
export const harnessPath = process.env.PELLMARSH_HARNESS ?? path.join(buildDir, 'pellmarsh-harness');
export const screenshotDir = process.env.PELLMARSH_SCREENSHOTS ?? path.join(buildDir, 'screenshots');
export const chromiumPath = process.env.PELLMARSH_CHROMIUM ?? '/usr/bin/chromium';

export interface Harness {
  url: string;
  token: string;
  home: string;
  pid: number;
  /** Lines the harness printed on standard output after its first one. */
  output: string[];
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  emit(event: string, payload: unknown): Promise<void>;
  stop(): Promise<void>;
}

/** A fresh, empty folder under the system's temporary folder. */
export function freshDir(prefix: string): string {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export async function startHarness(
  options: { home?: string; args?: string[]; env?: Record<string, string> } = {},
): Promise<Harness> {
  if (!existsSync(harnessPath)) throw new Error(`${harnessPath} is missing: build the project first`);
  const ownHome = !options.home;
  const home = options.home ?? freshDir('pellmarsh-e2e-home-');
  const child: ChildProcess = spawn(harnessPath, ['--home', home, ...(options.args ?? [])], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, HOME: home, ...options.env },
  });
  const stderr: string[] = [];
  child.stderr!.on('data', (d: Buffer) => stderr.push(d.toString()));
  const output: string[] = [];
  const first = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error(`the harness did not start: ${stderr.join('')}`)), 30_000);
    let seen = false;
    lines.on('line', (line) => {
      if (!seen) {
        seen = true;
        clearTimeout(timer);
        resolve(line);
      } else {
        output.push(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      if (!seen) reject(new Error(`the harness ended with ${code}: ${stderr.join('')}`));
    });
  });
  const m = /^listening (http:\/\/127\.0\.0\.1:\d+) token (\S+)$/.exec(first);
  if (!m) throw new Error(`unexpected first line from the harness: ${first}`);
  const [, url, token] = m;

  const post = async (route: string, body: unknown) => {
    const response = await fetch(url + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Harness-Token': token },
      body: JSON.stringify(body),
    });
    return (await response.json()) as { ok?: unknown; err?: string };
  };

  return {
    url,
    token,
    home,
    pid: child.pid!,
    output,
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      const answer = await post('/invoke', { cmd: command, args });
      if (answer.err !== undefined) throw new Error(answer.err);
      return answer.ok as T;
    },
    async emit(event: string, payload: unknown) {
      const answer = await post('/emit', { event, payload });
      if (answer.err !== undefined) throw new Error(answer.err);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        process.kill(child.pid!, 'SIGKILL');
        await ended;
      }
      if (ownHome) rmSync(home, { recursive: true, force: true });
    },
  };
}

export interface Problems {
  pageErrors: string[];
  consoleErrors: string[];
  cspViolations: string[];
}

export interface PageSession {
  page: Page;
  context: BrowserContext;
  problems: Problems;
  /** CSP violations the page itself recorded (securitypolicyviolation events). */
  recordedViolations(): Promise<string[]>;
  close(): Promise<void>;
}

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** Opens the harness's page in a fresh chromium profile. */
export async function openPage(
  h: Harness,
  options: {
    colorScheme?: 'light' | 'dark';
    width?: number;
    height?: number;
    timezoneId?: string;
    locale?: string;
    /** Runs before the page loads (for example page.clock.install()). */
    beforeLoad?: (page: Page) => Promise<void>;
  } = {},
): Promise<PageSession> {
  const profile = freshDir('pellmarsh-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    extraHTTPHeaders: { 'X-Harness-Token': h.token },
    colorScheme: options.colorScheme ?? 'light',
    viewport: { width: options.width ?? 1280, height: options.height ?? 840 },
    timezoneId: options.timezoneId,
    locale: options.locale,
  });
  await context.addInitScript(() => {
    const w = window as unknown as { __violations: string[] };
    w.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      w.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const problems: Problems = { pageErrors: [], consoleErrors: [], cspViolations: [] };
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => problems.pageErrors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    if (/Content Security Policy/i.test(text)) problems.cspViolations.push(text);
    else problems.consoleErrors.push(text);
  });
  await options.beforeLoad?.(page);
  await page.goto(h.url + '/');
  return {
    page,
    context,
    problems,
    recordedViolations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Writes build/screenshots/{name}.png. */
export async function shot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** Page errors and CSP violations of a session (empty when the page ran clean). */
export async function pageFaults(s: PageSession): Promise<string[]> {
  return [...s.problems.pageErrors, ...s.problems.cspViolations, ...(await s.recordedViolations())];
}

export interface SecretService {
  /** What a harness needs to use it: the private session bus's address. */
  env: Record<string, string>;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * A secret store for the API-key commands: a private session bus (no service
 * files, so nothing else starts on it) with a keyring daemon of its own whose
 * login keyring is unlocked. Throws when either cannot be started, so a test
 * that needs a working store fails rather than passing without one.
 */
export async function startSecretService(): Promise<SecretService> {
  const dir = freshDir('pellmarsh-e2e-keyring-');
  const run = path.join(dir, 'run');
  const home = path.join(dir, 'home');
  mkdirSync(run, { mode: 0o700 });
  mkdirSync(home);
  const config = path.join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><policy context="default">` +
      '<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>',
  );
  const printed = execFileSync('dbus-daemon', [`--config-file=${config}`, '--fork', '--print-address=1', '--print-pid=1'], {
    encoding: 'utf8',
  });
  const [address, busPid] = printed.trim().split('\n');
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_RUNTIME_DIR: run };
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin!.end('e2e-password'); // the login keyring's password: it is created unlocked

  const stop = async () => {
    if (keyring.exitCode === null && keyring.signalCode === null) {
      const ended = new Promise((resolve) => keyring.once('exit', resolve));
      process.kill(keyring.pid!, 'SIGTERM');
      await ended;
    }
    try {
      process.kill(Number(busPid), 'SIGTERM');
    } catch {
      // already gone
    }
    rmSync(dir, { recursive: true, force: true });
  };

  const owned = () => {
    try {
      const reply = execFileSync(
        'dbus-send',
        ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
        { env, encoding: 'utf8' },
      );
      return reply.includes('boolean true');
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 200 && !owned(); i += 1) {
    if (keyring.exitCode !== null) break;
    await sleep(100);
  }
  if (!owned()) {
    await stop();
    throw new Error('the keyring daemon did not come up on the private session bus');
  }
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
}
