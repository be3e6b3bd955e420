// A scripted stand-in for `window.__PELLMARSH__` in component tests.
//
//   const bridge = installFakeBridge();           // window label "main"
//   bridge.answer('get_app_settings', { goal: 'x', interval_secs: 15 });
//   bridge.answer('save_app_settings', (args) => null);
//   bridge.fail('get_db_health', 'no database');
//   const pending = bridge.defer('get_tracking_status');   // next call waits
//   ... pending.resolve(status) / pending.reject('text')
//   await bridge.emit('tracking-status-changed', status);  // inside act()
//   bridge.callsOf('set_tracking_status')                   // [{ tracking: true }]
//   bridge.holdListens() / await bridge.releaseListens()    // late subscriptions
//   bridge.failListen('tracking-status-changed', 'no bus')   // subscribing rejects
//
// A command with no answer rejects with "unknown command: {name}", as the
// program does. The bridge is removed after every test (src/test/setup.ts).
import { act } from '@testing-library/react';

type Args = Record<string, unknown>;
type Answer = unknown | ((args: Args) => unknown);

export interface Deferred<T = unknown> {
  readonly called: boolean;
  readonly args: Args | undefined;
  resolve(value?: T): Promise<void>;
  reject(error: unknown): Promise<void>;
}

export class FakeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  constructor(onmessage: (message: unknown) => void) {
    this.id = FakeChannel.next++;
    this.onmessage = onmessage;
  }
  toJSON() {
    return { __channel__: this.id };
  }
  static next = 1;
}

interface Listener {
  event: string;
  handler: (e: { event: string; id: number; payload: unknown }) => void;
}

interface Waiting {
  command: string;
  args: Args;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export class FakeBridge {
  windowLabel: string;
  readonly calls: { command: string; args: Args }[] = [];
  private answers = new Map<string, { ok: boolean; value: Answer }>();
  private deferredQueue = new Map<string, ((w: Waiting) => void)[]>();
  private listeners = new Map<number, Listener>();
  private nextId = 1;
  private heldListens: (() => void)[] | null = null;
  private refusedListens = new Map<string, unknown>();
  unlistenCount = 0;

  constructor(label = 'main') {
    this.windowLabel = label;
  }

  /** Every call of `command` resolves with `value` (or what the function gives). */
  answer(command: string, value: Answer): this {
    this.answers.set(command, { ok: true, value });
    return this;
  }

  /** Every call of `command` rejects with `error` (a text, as the program sends). */
  fail(command: string, error: unknown = `${command} failed`): this {
    this.answers.set(command, { ok: false, value: error });
    return this;
  }

  /** The next call of `command` waits until the test settles it. */
  defer<T = unknown>(command: string): Deferred<T> {
    let waiting: Waiting | undefined;
    const queue = this.deferredQueue.get(command) ?? [];
    queue.push((w) => {
      waiting = w;
    });
    this.deferredQueue.set(command, queue);
    const settle = async (fn: (w: Waiting) => void) => {
      if (!waiting) throw new Error(`${command} was not called yet`);
      await act(async () => {
        fn(waiting!);
      });
    };
    return {
      get called() {
        return waiting !== undefined;
      },
      get args() {
        return waiting?.args;
      },
      resolve: (value?: T) => settle((w) => w.resolve(value ?? null)),
      reject: (error: unknown) => settle((w) => w.reject(error)),
    };
  }

  callsOf(command: string): Args[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  /** Listeners currently subscribed to `event`. */
  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  /** Subscribing to `event` rejects with `error` from now on. */
  failListen(event: string, error: unknown = `listen ${event} failed`): this {
    this.refusedListens.set(event, error);
    return this;
  }

  /** Subscriptions made from now on resolve only at `releaseListens`. */
  holdListens(): void {
    this.heldListens = [];
  }

  async releaseListens(): Promise<void> {
    const held = this.heldListens ?? [];
    this.heldListens = null;
    await act(async () => {
      for (const release of held) release();
    });
  }

  /** Sends an event to its listeners as the program does; wrapped in act(). */
  async emit(event: string, payload: unknown): Promise<void> {
    await act(async () => {
      for (const [id, l] of this.listeners) {
        if (l.event === event) l.handler({ event, id, payload });
      }
    });
  }

  // --- the page-side interface ---

  readonly api = {
    invoke: (command: string, args?: Args): Promise<unknown> => {
      const a = args ?? {};
      this.calls.push({ command, args: a });
      const queue = this.deferredQueue.get(command);
      if (queue && queue.length > 0) {
        const take = queue.shift()!;
        return new Promise((resolve, reject) => take({ command, args: a, resolve, reject }));
      }
      const answer = this.answers.get(command);
      if (!answer) return Promise.reject(`unknown command: ${command}`);
      if (!answer.ok) return Promise.reject(answer.value);
      try {
        const value = typeof answer.value === 'function' ? (answer.value as (x: Args) => unknown)(a) : answer.value;
        return Promise.resolve(value);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event: string, handler: Listener['handler']): Promise<() => Promise<void>> => {
      if (this.refusedListens.has(event)) return Promise.reject(this.refusedListens.get(event));
      const id = this.nextId++;
      const unlisten = async () => {
        if (this.listeners.delete(id)) this.unlistenCount += 1;
      };
      const subscribe = () => {
        this.listeners.set(id, { event, handler });
      };
      if (this.heldListens) {
        return new Promise((resolve) => {
          this.heldListens!.push(() => {
            subscribe();
            resolve(unlisten);
          });
        });
      }
      subscribe();
      return Promise.resolve(unlisten);
    },
    Channel: FakeChannel,
    get windowLabel() {
      return current?.windowLabel ?? 'main';
    },
  };
}

let current: FakeBridge | null = null;

/** Puts a fresh fake bridge on `window.__PELLMARSH__`. */
export function installFakeBridge(label = 'main'): FakeBridge {
  current = new FakeBridge(label);
  Object.defineProperty(window, '__PELLMARSH__', {
    value: current.api,
    configurable: true,
    writable: true,
  });
  return current;
}

export function uninstallFakeBridge(): void {
  current = null;
  delete (window as { __PELLMARSH__?: unknown }).__PELLMARSH__;
}

/** Sends a message down a channel that the page passed as an argument. */
export async function sendToChannel(channel: unknown, message: unknown): Promise<void> {
  await act(async () => {
    (channel as FakeChannel).onmessage(message);
  });
}

/** Lets pending answers and effects settle. */
export async function settle(): Promise<void> {
  await act(async () => {
    await Promise.resolve();
  });
}

/** Advances fake timers inside act(). */
export async function advance(ms: number): Promise<void> {
  const { vi } = await import('vitest');
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** A status object builder for tests. */
export const trackingStatus = (over: Partial<Record<string, unknown>> = {}) => ({
  is_tracking: true,
  resume_blocked: false,
  resume_blocked_reason: '',
  collector_stalled: false,
  ...over,
});
