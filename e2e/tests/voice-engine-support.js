// Shared steps of the voice engine browser tests: a generated microphone file, chromium's
// fake media flags, a server with a voice channel, and in-page probes of the peer
// connections (inbound stats) and of the played audio elements (an analyser each).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStack } from '../lib/stack.js';
import { routeLink } from '../lib/link.js';
import { createAccount, signInWithPassword } from '../lib/accounts.js';
import { until } from '../lib/wait.js';

export { until };

/** Cycle of the generated microphone file: a loud tone, then a quiet tone under the gate's threshold. */
export const TONE_MS = 800;
export const QUIET_MS = 1200;

/**
 * Writes the fake microphone file with sox: 0.8 s of 440 Hz at 0.3 (RMS 0.21, gate opens),
 * then 1.2 s of 1 kHz at 0.01 (RMS 0.007, under the gate's 0.022). Chromium loops it.
 */
export function makeMicWav({ steady = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vokara-mic-'));
  const tone = join(dir, 'tone.wav');
  const quiet = join(dir, 'quiet.wav');
  const out = join(dir, 'mic.wav');
  if (steady) {
    // One steady tone: the gate never closes (for timing joins).
    execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', out, 'synth', '2', 'sine', '440', 'vol', '0.3']);
    return { file: out, remove: () => rmSync(dir, { recursive: true, force: true }) };
  }
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', String(TONE_MS / 1000), 'sine', '440', 'vol', '0.3']);
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', quiet, 'synth', String(QUIET_MS / 1000), 'sine', '1000', 'vol', '0.01']);
  execFileSync('sox', [tone, quiet, out]);
  return { file: out, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export function mediaArgs(wav) {
  return [
    '--allow-loopback-in-peer-connection',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
    '--autoplay-policy=no-user-gesture-required',
    '--auto-accept-this-tab-capture',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
  ];
}

/** Records every peer connection the page creates, so the probes can read their stats. */
const PROBE_SCRIPT = () => {
  const Orig = window.RTCPeerConnection;
  const pcs = [];
  window.__vkPcs = pcs;
  window.__vkRollbacks = 0;
  window.RTCPeerConnection = class extends Orig {
    constructor(...args) {
      super(...args);
      pcs.push(this);
    }
    setLocalDescription(d) {
      if (d?.type === 'rollback') window.__vkRollbacks++;
      return d === undefined ? super.setLocalDescription() : super.setLocalDescription(d);
    }
  };
  const live = () => pcs.filter((pc) => pc.connectionState !== 'closed' && pc.signalingState !== 'closed');
  /** The live connection whose received audio plays in the element of that user. */
  const pcOf = (userId) => {
    const el = document.querySelector(`audio[data-remote-user="${userId}"]`);
    const ids = new Set((el?.srcObject?.getTracks() ?? []).map((t) => t.id));
    return live().find((pc) => pc.getReceivers().some((r) => ids.has(r.track.id))) ?? null;
  };
  const statsOf = async (pc, type, kind) => {
    const out = [];
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type === type && (!kind || s.kind === kind)) out.push({ ...s, codec: s.codecId ? report.get(s.codecId)?.mimeType : undefined });
    });
    return out;
  };
  // The microphone tracks the page captured, so a test can end the device under the client.
  const mics = [];
  const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    const stream = await gum(constraints);
    mics.push(...stream.getAudioTracks());
    return stream;
  };
  const analysers = new Map();
  let ctx = null;
  window.__vkProbe = {
    micCaptures: () => mics.length,
    liveMics: () => mics.filter((t) => t.readyState === 'live').length,
    /** The device goes away: each live microphone track stops and reports its end, as an unplugged one does. */
    endMic() {
      for (const t of mics) {
        if (t.readyState !== 'live') continue;
        t.stop();
        t.dispatchEvent(new Event('ended'));
      }
    },
    rollbacks: () => window.__vkRollbacks,
    liveCount: () => live().length,
    audioUsers: () => [...document.querySelectorAll('audio[data-remote-user]')].map((el) => Number(el.getAttribute('data-remote-user'))),
    async audioEnergy(userId) {
      return (await this.audioReceived(userId))?.energy ?? null;
    },
    /** The user's audio received so far: its energy and its length in seconds (the stream's own clock). */
    async audioReceived(userId) {
      const pc = pcOf(userId);
      if (!pc) return null;
      const s = await statsOf(pc, 'inbound-rtp', 'audio');
      return {
        energy: s.reduce((sum, x) => sum + (x.totalAudioEnergy ?? 0), 0),
        seconds: s.reduce((sum, x) => sum + (x.totalSamplesDuration ?? 0), 0),
      };
    },
    async video(userId) {
      const pc = pcOf(userId);
      if (!pc) return [];
      return (await statsOf(pc, 'inbound-rtp', 'video')).map((s) => ({ framesDecoded: s.framesDecoded ?? 0, codec: s.codec ?? null }));
    },
    /** Whether a video track received from the user carries media (unmuted): its arrival is over. */
    videoFlowing(userId) {
      const pc = pcOf(userId);
      return !!pc?.getReceivers().some((r) => r.track.kind === 'video' && r.track.readyState === 'live' && !r.track.muted);
    },
    /** RMS levels of the user's played element, about one per 25 ms over ms of audio time. */
    async levels(userId, ms) {
      return (await this.levelTrace(userId, ms))?.map((s) => s.level) ?? null;
    },
    /**
     * The same levels with the audio time each was read at, in ms: [{t, level}]. The span is
     * measured on the audio clock, so a page that runs late samples less often, not a shorter span.
     */
    async levelTrace(userId, ms) {
      const el = document.querySelector(`audio[data-remote-user="${userId}"]`);
      if (!el?.srcObject) return null;
      ctx ??= new AudioContext();
      await ctx.resume().catch(() => undefined);
      let a = analysers.get(el);
      if (!a || a.stream !== el.srcObject) {
        const node = ctx.createAnalyser();
        node.fftSize = 1024;
        ctx.createMediaStreamSource(el.srcObject).connect(node);
        a = { node, stream: el.srcObject, buf: new Float32Array(1024) };
        analysers.set(el, a);
      }
      const out = [];
      const now = () => ctx.currentTime * 1000;
      const end = now() + ms;
      while (now() < end) {
        a.node.getFloatTimeDomainData(a.buf);
        let sum = 0;
        for (const v of a.buf) sum += v * v;
        out.push({ t: now(), level: Math.sqrt(sum / a.buf.length) });
        // The sampling period of the trace.
        await new Promise((r) => setTimeout(r, 25));
      }
      return out;
    },
    playing: (userId) => {
      const el = document.querySelector(`audio[data-remote-user="${userId}"]`);
      return !!el && el.isConnected && !el.paused && !!el.srcObject;
    },
  };
};

/** A page without a microphone: every capture that asks for audio fails as with no device. */
const NO_MIC_SCRIPT = () => {
  const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    if (constraints?.audio) throw new DOMException('Requested device not found', 'NotFoundError');
    return gum(constraints);
  };
};

/** Starts the stack with the fake media flags and a server "Voz" with the voice channel "sala" holding every user. */
export async function startVoiceStack(userCount, prefix, { steadyTone = false } = {}) {
  const wav = makeMicWav({ steady: steadyTone });
  const stack = await startStack({ chromiumArgs: mediaArgs(wav.file) });
  const users = [];
  for (let i = 0; i < userCount; i++) {
    users.push(await createAccount(stack.service, { email: `${prefix}${i}@voice.test`, username: `${prefix}${i}` }));
  }
  const token = async (u) => (await stack.service.call('POST', '/auth/login-password', { email: u.email, password: u.password })).body.token;
  const ownerToken = await token(users[0]);
  const server = (await stack.service.call('POST', '/api/servers', { name: 'Voz' }, ownerToken)).body.server;
  const channels = {};
  for (const [kind, name] of [
    ['text', 'geral'],
    ['voice', 'sala'],
    ['voice', 'outra'],
  ]) {
    channels[name] = (await stack.service.call('POST', `/api/servers/${server.id}/channels`, { kind, name }, ownerToken)).body.channel;
  }
  for (const u of users.slice(1)) await stack.service.call('POST', `/api/servers/${server.id}/members`, { email: u.email }, ownerToken);
  return {
    stack,
    users,
    server,
    channels,
    /**
     * A signed-in page showing the server; `noMic`: the page has no microphone to open;
     * `cuttable`: its link can be cut and restored through `page.link`.
     */
    async open(user, { noMic = false, cuttable = false } = {}) {
      const page = await stack.newPage();
      await page.context().grantPermissions(['microphone', 'camera']);
      if (noMic) await page.addInitScript(NO_MIC_SCRIPT);
      await page.addInitScript(PROBE_SCRIPT);
      if (cuttable) page.link = await routeLink(page);
      await signInWithPassword(page, stack.webUrl, user);
      await page.locator('nav[aria-label="Navigation"]').getByRole('button', { name: 'Voz', exact: true }).click();
      await page.locator('.channel-row.voice', { hasText: 'sala' }).waitFor();
      page.user = user;
      return page;
    },
    async close() {
      await stack.close();
      wav.remove();
    },
  };
}

export const joinVoice = async (page, name = 'sala') => {
  await page.locator('.channel-row.voice', { hasText: name }).click();
  await page.locator('.voice-room').waitFor();
};

/** Closes every page of the list with its browser context (its connection with it, which ends its call) and empties the list. */
export async function closePages(pages) {
  for (const page of pages.splice(0)) await page.context().close().catch(() => undefined);
}

export const probe = (page, fn, ...args) => page.evaluate(([f, a]) => window.__vkProbe[f](...a), [fn, args]);

/** Waits until the page decodes rising audio energy from the user. */
export async function hearsRising(page, fromUser, what) {
  const first = await until(`${what}: audio from ${fromUser.username}`, async () => {
    const e = await probe(page, 'audioEnergy', fromUser.userId);
    return e !== null && e > 0 ? { e } : undefined;
  });
  await until(`${what}: rising energy from ${fromUser.username}`, async () => {
    const e = await probe(page, 'audioEnergy', fromUser.userId);
    return e > first.e ? true : undefined;
  });
}

/**
 * Energy of the user's audio over its next `seconds` as the page receives it: waits until that
 * much more of the stream has arrived, however long the machine takes for it.
 */
export async function energyOver(page, fromUser, seconds) {
  const a = await until(`audio from ${fromUser.username}`, () => probe(page, 'audioReceived', fromUser.userId));
  const b = await until(`${seconds} s more audio from ${fromUser.username}`, async () => {
    const now = await probe(page, 'audioReceived', fromUser.userId);
    return now && now.seconds >= a.seconds + seconds ? now : undefined;
  });
  return b.energy - a.energy;
}

/** Waits until the page has received `amount` more energy from the user (it is heard). */
export async function gainsEnergy(page, fromUser, amount, what) {
  const energy = async () => {
    const e = await probe(page, 'audioEnergy', fromUser.userId);
    return e === null ? undefined : { e };
  };
  const a = await until(`${what}: audio from ${fromUser.username}`, energy);
  await until(`${what}: energy from ${fromUser.username}`, async () => (await energy())?.e >= a.e + amount);
}

export { signInWithPassword };
