import { describe, expect, it } from 'vitest';
import { createSendWatch, SEND_ECHO_BOUND_MS, type SentMessage } from './sendWatch';

/** A watch over a hand-run clock, recording what it reports. */
function watchOf() {
  let now = 0;
  let timers: { due: number; run: () => void; handle: number }[] = [];
  let handles = 0;
  const lost: SentMessage[] = [];
  const late: SentMessage[] = [];
  const watch = createSendWatch({
    onLost: (m) => lost.push({ ...m }),
    onLateEcho: (m) => late.push({ ...m }),
    setTimer: (run, ms) => {
      timers.push({ due: now + ms, run, handle: ++handles });
      return handles;
    },
    clearTimer: (handle) => {
      timers = timers.filter((t) => t.handle !== handle);
    },
  });
  const advance = (ms: number) => {
    now += ms;
    for (const t of timers.filter((x) => x.due <= now)) {
      timers = timers.filter((x) => x !== t);
      t.run();
    }
  };
  return { watch, advance, lost, late, pendingTimers: () => timers.length };
}

const echo = (id: number, body: string, extra: Record<string, unknown> = {}) => ({
  id,
  channel_id: 10,
  body,
  author_user_id: 1,
  ...extra,
});

describe('send watch', () => {
  it('a send whose echo comes back within the bound is never reported; one without is, once, at the bound', () => {
    const t = watchOf();
    t.watch.sent(10, 'chega');
    t.watch.sent(10, 'perdida');
    t.advance(SEND_ECHO_BOUND_MS - 1);
    expect(t.watch.echoed(echo(5, 'chega'), 1, 'live')).toBe(true);
    expect(t.lost).toEqual([]);
    t.advance(1);
    expect(t.lost).toEqual([{ channelId: 10, body: 'perdida', lost: true }]);
    t.advance(SEND_ECHO_BOUND_MS * 3);
    expect(t.lost).toHaveLength(1);
    expect(t.watch.lost().map((m) => m.body)).toEqual(['perdida']);
    expect(t.pendingTimers()).toBe(0);
  });

  it('a send queued while the connection is down starts its bound when it connects', () => {
    const t = watchOf();
    t.watch.sent(10, 'na fila', { started: false });
    t.advance(SEND_ECHO_BOUND_MS * 5);
    expect(t.lost).toEqual([]);
    t.watch.connected();
    t.advance(SEND_ECHO_BOUND_MS - 1);
    expect(t.lost).toEqual([]);
    t.advance(1);
    expect(t.lost.map((m) => m.body)).toEqual(['na fila']);
  });

  it.each([
    ['another author', echo(5, 'olá', { author_user_id: 2 })],
    ['no author', echo(5, 'olá', { author_user_id: null })],
    ['another channel', echo(5, 'olá', { channel_id: 11 })],
    ['another text', echo(5, 'olá!')],
    ['no id', echo(5, 'olá', { id: undefined })],
  ])('an echo from %s settles nothing', (_name, message) => {
    const t = watchOf();
    t.watch.sent(10, 'olá');
    expect(t.watch.echoed(message, 1, 'live')).toBe(false);
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.lost).toHaveLength(1);
  });

  it('a message older than the send cannot be its echo', () => {
    const t = watchOf();
    t.watch.sent(10, 'ok', { afterId: 40 });
    expect(t.watch.echoed(echo(40, 'ok'), 1, 'history')).toBe(false);
    expect(t.watch.echoed(echo(41, 'ok'), 1, 'history')).toBe(true);
  });

  it('a send made while the channel\'s messages were unknown is settled by its live echo only, not by a history', () => {
    const t = watchOf();
    t.watch.sent(10, 'ok', { afterId: null });
    expect(t.watch.echoed(echo(3, 'ok'), 1, 'history')).toBe(false);
    expect(t.watch.echoed(echo(90, 'ok'), 1, 'history')).toBe(false);
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.watch.lost().map((m) => m.body)).toEqual(['ok']);
    expect(t.watch.echoed(echo(91, 'ok'), 1, 'live')).toBe(true);
    expect(t.late.map((m) => m.body)).toEqual(['ok']);
  });

  it('a disposed watch stops every bound and reports nothing more', () => {
    const t = watchOf();
    t.watch.sent(10, 'a');
    t.watch.sent(10, 'b', { started: false });
    t.watch.dispose();
    expect(t.pendingTimers()).toBe(0);
    t.watch.connected();
    t.advance(SEND_ECHO_BOUND_MS * 2);
    expect(t.lost).toEqual([]);
    expect(t.watch.lost()).toEqual([]);
  });

  it('one message settles one send: the same message seen twice leaves a second equal send waiting', () => {
    const t = watchOf();
    t.watch.sent(10, 'ok');
    t.watch.sent(10, 'ok');
    expect(t.watch.echoed(echo(5, 'ok'), 1, 'live')).toBe(true);
    expect(t.watch.echoed(echo(5, 'ok'), 1, 'live')).toBe(false);
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.lost).toHaveLength(1);
    expect(t.watch.echoed(echo(6, 'ok'), 1, 'live')).toBe(true);
    expect(t.late).toHaveLength(1);
  });

  it('a text reported twice and sent again once: the new send takes one report\'s place, and its echo settles it', () => {
    const t = watchOf();
    t.watch.sent(10, 'sim');
    t.watch.sent(10, 'sim');
    t.advance(SEND_ECHO_BOUND_MS);
    t.watch.sent(10, 'sim');
    expect(t.watch.lost().map((m) => m.body)).toEqual(['sim']);
    expect(t.watch.echoed(echo(5, 'sim'), 1, 'live')).toBe(true);
    expect(t.late).toEqual([]);
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.lost).toHaveLength(2);
    expect(t.watch.lost().map((m) => m.body)).toEqual(['sim']);
  });

  it('a late echo settles the reported send it matches; sending a reported text again takes it over', () => {
    const t = watchOf();
    t.watch.sent(10, 'a');
    t.advance(SEND_ECHO_BOUND_MS);
    t.watch.sent(10, 'b');
    t.watch.sent(10, 'c');
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.watch.lost().map((m) => m.body)).toEqual(['a', 'b', 'c']);
    t.watch.echoed(echo(7, 'b'), 1, 'live');
    expect(t.late.map((m) => m.body)).toEqual(['b']);
    expect(t.watch.lost().map((m) => m.body)).toEqual(['a', 'c']);

    // Sending a reported text again takes it over: its echo settles the new send, which is not reported.
    t.watch.sent(10, 'a');
    expect(t.watch.lost().map((m) => m.body)).toEqual(['c']);
    t.watch.echoed(echo(8, 'a'), 1, 'live');
    t.advance(SEND_ECHO_BOUND_MS);
    expect(t.late.map((m) => m.body)).toEqual(['b']);
    expect(t.lost.map((m) => m.body)).toEqual(['a', 'b', 'c']);
  });
});
