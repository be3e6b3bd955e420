// The page's one way to the program: calls of its commands, its events, and
// the framework commands the page uses, over `window.__PELLMARSH__` (which the
// program's window injects before the page runs). Outside the program there is
// no such object and every call rejects.

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void | Promise<void>;

interface ChannelLike {
  toJSON(): unknown;
}

interface PageBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn>;
  Channel: new (onMessage: (message: unknown) => void) => ChannelLike;
  windowLabel: string;
}

declare global {
  interface Window {
    __PELLMARSH__?: PageBridge;
  }
}

export const NOT_IN_PROGRAM = 'The page is not running inside Pellmarsh';

function bridge(): PageBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__PELLMARSH__;
}

/** True when the page runs inside the program (or the test harness). */
export function inDesktop(): boolean {
  return bridge() !== undefined;
}

/** The label of the window showing the page, or null outside the program. */
export function windowLabel(): string | null {
  return bridge()?.windowLabel ?? null;
}

/** Calls a program command; rejects with the program's error text. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(NOT_IN_PROGRAM));
  try {
    return b.invoke(command, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a program event; resolves with the operation that ends it. */
export function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(NOT_IN_PROGRAM));
  try {
    return b.listen(event, handler as (e: BridgeEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** A stream of messages from the program, passed as a command argument. */
export function createChannel<T>(onMessage: (message: T) => void): ChannelLike {
  const b = bridge();
  if (!b) throw new Error(NOT_IN_PROGRAM);
  return new b.Channel(onMessage as (m: unknown) => void);
}

/** Text of a failure, whether the program's text or an Error. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// --- framework commands ---

/** Starts moving the window with the pointer (the top bar's drag region). */
export function startDragging(): Promise<void> {
  return invoke<void>('plugin:window|start_dragging');
}

/** The update the release feed offers, as the updater reports it. */
export interface OfferedUpdate {
  version: string;
  notes?: string | null;
  date?: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const updater = {
  /** Asks the release feed; null when nothing newer is offered. */
  check(timeoutMs: number): Promise<OfferedUpdate | null> {
    return invoke<OfferedUpdate | null>('plugin:updater|check', { timeout: timeoutMs });
  },
  /** Downloads, verifies and installs the offered update. */
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
    let channel: ChannelLike;
    try {
      channel = createChannel<DownloadEvent>(onEvent);
    } catch (e) {
      return Promise.reject(e);
    }
    return invoke<void>('plugin:updater|download_and_install', { onEvent: channel });
  },
};

/** Starts the program anew (the process plug-in). */
export function restartProgram(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}
