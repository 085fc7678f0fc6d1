// A fake peer connection with the signalling state machine the engine relies on, and a
// fake realtime connection, for the voice engine's unit tests.
import { FakeTrack } from './testFakes';

let sessionSeq = 100;

export class FakeSender {
  params: RTCRtpSendParameters = { encodings: [] } as unknown as RTCRtpSendParameters;
  written: RTCRtpSendParameters | null = null;
  used = false;
  constructor(public track: FakeTrack | null) {}
  getParameters() {
    return structuredClone(this.params);
  }
  async setParameters(p: RTCRtpSendParameters) {
    this.written = p;
  }
  async replaceTrack(track: FakeTrack | null) {
    this.track = track;
  }
}

export class FakeTransceiver {
  codecPrefs: RTCRtpCodec[] | null = null;
  constructor(
    public sender: FakeSender,
    public direction: string,
  ) {}
  setCodecPreferences(c: RTCRtpCodec[]) {
    this.codecPrefs = c;
  }
}

export class FakePc {
  static all: FakePc[] = [];
  session = String(sessionSeq++);
  signalingState: RTCSignalingState = 'stable';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  transceivers: FakeTransceiver[] = [];
  candidates: unknown[] = [];
  closed = false;
  restarts = 0;
  failCreateOffer = false;
  /** While set, every connection's setRemoteDescription waits for it before it applies the description. */
  static holdRemote: Promise<void> | null = null;
  /** While set, every connection's createOffer waits for it. */
  static holdOffer: Promise<void> | null = null;
  log: string[] = [];
  onicecandidate: ((e: { candidate: { toJSON(): unknown } | null }) => void) | null = null;
  ontrack: ((e: { track: FakeTrack; streams: unknown[] }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  private version = 0;
  constructor(public config: RTCConfiguration) {
    FakePc.all.push(this);
  }
  private sdp(type: string) {
    return `v=0\r\no=- ${this.session} ${++this.version} IN IP4 127.0.0.1\r\na=${type}\r\n`;
  }
  getSenders() {
    return this.transceivers.map((t) => t.sender);
  }
  getTransceivers() {
    return this.transceivers;
  }
  /** The parameters a sender added from now on starts with. */
  senderParams: Record<string, unknown> | null = null;
  addTrack(track: FakeTrack) {
    // Like the platform: an unused audio or video section of the track's kind takes it.
    const free = this.transceivers.find((t) => !t.sender.track && !t.sender.used && t.direction === `recvonly:${track.kind}`);
    if (free) {
      free.sender.track = track;
      free.sender.used = true;
      free.direction = 'sendrecv';
      return free.sender;
    }
    const s = new FakeSender(track);
    s.used = true;
    if (this.senderParams) s.params = structuredClone(this.senderParams) as unknown as RTCRtpSendParameters;
    this.transceivers.push(new FakeTransceiver(s, 'sendrecv'));
    return s;
  }
  addTransceiver(kind: string, init: { direction: string }) {
    const t = new FakeTransceiver(new FakeSender(null), `${init.direction}:${kind}`);
    this.transceivers.push(t);
    return t;
  }
  removeTrack(sender: FakeSender) {
    sender.track = null;
  }
  async createOffer() {
    if (FakePc.holdOffer) await FakePc.holdOffer;
    if (this.failCreateOffer) throw new Error('offer failed');
    return { type: 'offer', sdp: this.sdp('offer') };
  }
  async createAnswer() {
    if (this.signalingState !== 'have-remote-offer') throw domState('createAnswer');
    return { type: 'answer', sdp: this.sdp('answer') };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit) {
    this.log.push(`local ${d.type}`);
    if (d.type === 'rollback') {
      this.signalingState = 'stable';
      return;
    }
    if (d.type === 'offer') {
      if (this.signalingState !== 'stable') throw domState('local offer');
      this.signalingState = 'have-local-offer';
    } else {
      if (this.signalingState !== 'have-remote-offer') throw domState('local answer');
      this.signalingState = 'stable';
    }
    this.localDescription = d;
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (FakePc.holdRemote) await FakePc.holdRemote;
    this.log.push(`remote ${d.type}`);
    if (d.type === 'offer') {
      if (this.signalingState !== 'stable') throw domState('remote offer');
      this.signalingState = 'have-remote-offer';
    } else {
      if (this.signalingState !== 'have-local-offer') throw domState('remote answer');
      this.signalingState = 'stable';
    }
    this.remoteDescription = d;
  }
  async addIceCandidate(c: unknown) {
    this.candidates.push(c);
  }
  restartIce() {
    this.restarts++;
  }
  close() {
    this.closed = true;
  }
  // Test drivers.
  fireCandidate(c: unknown) {
    this.onicecandidate?.({ candidate: c ? { toJSON: () => c } : null });
  }
  fireTrack(track: FakeTrack, streams: unknown[]) {
    this.ontrack?.({ track, streams });
  }
  setConnectionState(s: RTCPeerConnectionState) {
    this.connectionState = s;
    this.onconnectionstatechange?.();
  }
}

const domState = (what: string) => Object.assign(new Error(`wrong state for ${what}`), { name: 'InvalidStateError' });

/** An SDP of a remote end whose connection has the given session id. */
export const remoteSdp = (type: 'offer' | 'answer', session = '900') => ({
  type,
  sdp: `v=0\r\no=- ${session} 1 IN IP4 127.0.0.1\r\na=${type}\r\n`,
});

export class FakeSocket {
  listeners = new Map<string, Array<(p: unknown) => void>>();
  sent: Array<[string, Record<string, unknown>]> = [];
  active = true;
  connected = true;
  disconnects = 0;
  connect() {
    this.active = true;
    return this;
  }
  disconnect() {
    this.disconnects++;
    this.active = false;
    this.connected = false;
    return this;
  }
  on(event: string, fn: (p: unknown) => void) {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), fn]);
    return this;
  }
  emit(event: string, payload: Record<string, unknown>) {
    this.sent.push([event, payload]);
    return this;
  }
  /** Delivers an incoming event to every listener, as the realtime connection does. */
  fire(event: string, payload: unknown) {
    for (const fn of this.listeners.get(event) ?? []) fn(payload);
  }
  sentOf(event: string) {
    return this.sent.filter(([e]) => e === event).map(([, p]) => p);
  }
}

/** Lets every pending promise chain of the engine run. */
export const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};
