// The voice engine. This first form holds no media: every operation answers at once.
import type { Socket } from 'socket.io-client';
import type { VoicePeer } from '../core/apiTypes';

export interface VoiceRtcHooks {
  getLocalUserId: () => number;
  getRemoteAudioParent?: () => HTMLElement | null;
  getRemoteVideoParent?: () => HTMLElement | null;
  onMicError?: (err: unknown) => void;
  onScreenError?: (err: unknown) => void;
  onLocalScreen?: (stream: MediaStream | null) => void;
  onScreenEnded?: () => void;
  onStopWatchingRemote?: (userId: number) => void;
}

export function createVoiceRtc(_hooks: VoiceRtcHooks) {
  let muted = false;
  return {
    async ensureMic(): Promise<MediaStream | null> {
      return null;
    },
    async startAsJoiner(_socket: Socket, _channelId: number, _peers: VoicePeer[]): Promise<void> {},
    async startScreenShare(_socket: Socket, _channelId: number): Promise<void> {},
    async stopScreenShare(_socket: Socket, _channelId: number): Promise<void> {},
    watchRemoteScreen(_userId: number): true {
      return true;
    },
    unwatchRemoteScreen(_userId: number): void {},
    hasBufferedScreen(_userId: number): boolean {
      return false;
    },
    async ensureScreenShareForNewPeer(_socket: Socket, _channelId: number, _userId: number): Promise<void> {},
    setMicMuted(value: boolean): void {
      muted = value;
    },
    isMicMuted(): boolean {
      return muted;
    },
    attachSignaling(_socket: Socket): void {},
    removePeer(_userId: number): void {},
    async dispose(): Promise<void> {},
  };
}

export type VoiceRtc = ReturnType<typeof createVoiceRtc>;
