// Raw Socket.IO frames from a signed-in connection, against the service run as its own process:
// whatever a client sends, the service stays up for everybody else.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { barrier, connect, makeServer, nextEvent, receivedOf, runService, signUp } from './helpers.js';

let svc;
let user;
let textId;
let watcher;

before(async () => {
  svc = await runService(['--test-controls']);
  user = await signUp(svc, 'framer');
  ({ textId } = await makeServer(svc, user));
  watcher = await connect(svc, user.token);
  watcher.emit('join-channel', { channelId: textId });
  await barrier(watcher);
});

after(async () => {
  watcher?.close();
  await svc?.stop();
});

const zeros = (n) => Array(n).fill(0);
const deep = (n) => '['.repeat(n) + ']'.repeat(n);
const message = (body) => JSON.stringify({ channelId: textId, body });
const event = (name, args) => `2[${[JSON.stringify(name)].concat(args).join(',')}]`;

/** Sends the frames as they are, below Socket.IO's own encoding: a text packet, then its binary attachments. */
function sendRaw(socket, packet, attachments = []) {
  socket.io.engine.send(packet);
  for (const a of attachments) socket.io.engine.send(a);
}

// [case, the frame (built once the channel exists), binary attachments, what becomes of the sending connection]
const frames = [
  ['send-message with its one payload', () => event('send-message', [message('one payload')]), [], 'handled'],
  ['send-message with two arguments', () => event('send-message', [message('two arguments'), 0]), [], 'dropped'],
  ['send-message with 50,000 arguments', () => event('send-message', [message('50k arguments')].concat(zeros(49_999))), [], 'dropped'],
  ['an unknown event with 200,000 arguments', () => event('no-such-event', zeros(200_000)), [], 'dropped'],
  ['an unknown event with one payload', () => event('no-such-event', ['{}']), [], 'ignored'],
  [
    'a binary send-message with 50,000 arguments',
    () => `51-${event('send-message', [message('binary 50k'), '{"_placeholder":true,"num":0}'].concat(zeros(49_998))).slice(1)}`,
    [Buffer.from([1, 2, 3])],
    'dropped',
  ],
  ['send-message whose body is nested 100,000 deep', () => event('send-message', [`{"channelId":${textId},"body":${deep(100_000)}}`]), [], 'ignored'],
  ['join-channel whose payload is nested 100,000 deep', () => event('join-channel', [deep(100_000)]), [], 'ignored'],
];

describe('raw event frames', { concurrency: false }, () => {
  for (const [name, frame, attachments, outcome] of frames) {
    test(`${name}: ${outcome}`, async () => {
      const packet = frame();
      const sender = await connect(svc, user.token);
      const body = /"body":"([^"]+)"/.exec(packet)?.[1];
      const delivered = body ? nextEvent(watcher, 'new-message', { filter: (m) => m.body === body }) : null;
      try {
        const closed = nextEvent(sender, 'disconnect', { ms: 10_000 });
        sendRaw(sender, packet, attachments);
        if (outcome === 'dropped') {
          assert.equal(await closed, 'transport close');
        } else {
          closed.catch(() => {});
          await barrier(sender);
          assert.ok(sender.connected);
        }
        if (outcome === 'handled') await delivered;
        else delivered?.catch(() => {});

        // The service goes on for everybody: a fresh connection's message reaches the watcher.
        assert.equal(svc.exitCode(), null, svc.output());
        assert.equal((await fetch(`${svc.url}/health`)).status, 200);
        const probe = await connect(svc, user.token);
        const echoed = nextEvent(watcher, 'new-message', { filter: (m) => m.body === `after ${name}` });
        probe.emit('send-message', { channelId: textId, body: `after ${name}` });
        await echoed;
        probe.close();
        if (outcome !== 'handled' && body) {
          assert.ok(!receivedOf(watcher, 'new-message').some((m) => m.body === body), 'the dropped message was never delivered');
        }
      } finally {
        sender.close();
      }
    });
  }

  test('the service logged no error', () => {
    assert.doesNotMatch(svc.output(), /RangeError|\[error\]/);
  });
});
