import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useVisiblePoll, type VisiblePollOptions } from './hooks';

let visibility: DocumentVisibilityState = 'visible';

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event('visibilitychange'));
  });
}

const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
});

afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState;
  vi.useRealTimers();
});

interface Props {
  fn: () => void;
  ms: number | null;
  options?: VisiblePollOptions;
}

const poll = (props: Props) =>
  renderHook((p: Props) => useVisiblePoll(p.fn, p.ms, p.options), { initialProps: props });

describe('useVisiblePoll', () => {
  it('ticks while visible, rests while hidden and refreshes at once when visible again', () => {
    const fn = vi.fn();
    poll({ fn, ms: 5000 });
    expect(fn).not.toHaveBeenCalled(); // the first call is the caller's own
    advance(15_000);
    expect(fn).toHaveBeenCalledTimes(3);

    setVisibility('hidden');
    advance(60_000);
    expect(fn).toHaveBeenCalledTimes(3);

    advance(2_000);
    setVisibility('visible');
    expect(fn).toHaveBeenCalledTimes(4);
    advance(4_999); // the ticks start anew from the refresh
    expect(fn).toHaveBeenCalledTimes(4);
    advance(1);
    expect(fn).toHaveBeenCalledTimes(5);
  });

  it('never ticks while hidden, even when no change of visibility was announced', () => {
    const fn = vi.fn();
    poll({ fn, ms: 5000 });
    visibility = 'hidden';
    advance(20_000);
    expect(fn).not.toHaveBeenCalled();
  });

  it('starts resting when mounted hidden, until the page is shown', () => {
    visibility = 'hidden';
    const fn = vi.fn();
    poll({ fn, ms: 3000 });
    advance(30_000);
    expect(fn).not.toHaveBeenCalled();
    setVisibility('visible');
    expect(fn).toHaveBeenCalledTimes(1);
    advance(3000);
    expect(fn).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['runs fn when not given', undefined, 1, 0],
    ['runs its own refresh instead of fn', 'own', 0, 1],
    ['runs nothing when null', null, 0, 0],
  ] as const)('on becoming visible it %s', (_name, kind, fnCalls, ownCalls) => {
    const fn = vi.fn();
    const own = vi.fn();
    poll({ fn, ms: 5000, options: { onVisible: kind === 'own' ? own : kind } });
    setVisibility('hidden');
    setVisibility('visible');
    expect(fn).toHaveBeenCalledTimes(fnCalls);
    expect(own).toHaveBeenCalledTimes(ownCalls);
  });

  it('without a period it only refreshes on becoming visible', () => {
    const fn = vi.fn();
    poll({ fn, ms: null });
    advance(600_000);
    expect(fn).not.toHaveBeenCalled();
    setVisibility('hidden');
    setVisibility('visible');
    expect(fn).toHaveBeenCalledTimes(1);
    advance(600_000);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('starts the ticks anew on a change of period or restart key, and calls the latest fn', () => {
    const first = vi.fn();
    const view = poll({ fn: first, ms: 15_000, options: { restartKey: 'a' } });
    advance(10_000);
    const second = vi.fn();
    view.rerender({ fn: second, ms: 15_000, options: { restartKey: 'b' } });
    advance(10_000); // 20 s since mount: the old ticks would have run at 15 s
    expect(first).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
    advance(5_000);
    expect(second).toHaveBeenCalledTimes(1);

    view.rerender({ fn: second, ms: 60_000, options: { restartKey: 'b' } });
    advance(59_999);
    expect(second).toHaveBeenCalledTimes(1);
    advance(1);
    expect(second).toHaveBeenCalledTimes(2);
  });

  it('stops ticking and listening when unmounted', () => {
    const fn = vi.fn();
    const view = poll({ fn, ms: 1000 });
    view.unmount();
    advance(10_000);
    setVisibility('hidden');
    setVisibility('visible');
    expect(fn).not.toHaveBeenCalled();
  });
});
