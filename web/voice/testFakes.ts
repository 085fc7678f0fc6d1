// Small stand-ins for media tracks, streams and the gate, shared by the voice unit tests.
import type { NoiseGate } from './noiseGate';

export class FakeTrack extends EventTarget {
  enabled = true;
  stopped = false;
  contentHint = '';
  onended: ((e: Event) => void) | null = null;
  constructor(public kind: 'audio' | 'video', public id = `${kind}-${Math.random().toString(36).slice(2, 8)}`) {
    super();
  }
  stop() {
    this.stopped = true;
  }
  /** The platform ending the track (device gone, capture stopped from outside). */
  end() {
    const e = new Event('ended');
    this.dispatchEvent(e);
    this.onended?.(e);
  }
}

export class FakeStream extends EventTarget {
  onremovetrack: ((e: { track: FakeTrack }) => void) | null = null;
  constructor(public tracks: FakeTrack[] = []) {
    super();
  }
  getTracks() {
    return [...this.tracks];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === 'audio');
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === 'video');
  }
  removeTrack(track: FakeTrack) {
    this.tracks = this.tracks.filter((t) => t !== track);
    this.onremovetrack?.({ track });
  }
}

export const asStream = (s: FakeStream) => s as unknown as MediaStream;

export const micStream = () => new FakeStream([new FakeTrack('audio')]);

/** A gate that passes a fresh audio track through and records its closing. */
export function fakeGate(input: MediaStream): NoiseGate & { closed: number; input: MediaStream } {
  const g = {
    input,
    closed: 0,
    stream: asStream(new FakeStream([new FakeTrack('audio')])),
    close: async () => {
      g.closed++;
    },
  };
  return g;
}

export const domError = (name: string) => Object.assign(new Error(name), { name });
