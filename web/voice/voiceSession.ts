// The call controller. This first form joins nothing; leaving resets the voice state.
import type { ComputedRef, Ref, ShallowRef } from 'vue';
import type { Socket } from 'socket.io-client';
import { invokeShell } from '../core/invokeShell';
import type { Channel, ChannelMessage, ScreenSharer, VoicePeer } from '../core/apiTypes';
import type { VoiceOccupancy } from '../core/shellState';
import type { VoiceRtc } from './voiceRtc';

export interface VoiceSessionDeps {
  channels: Ref<Channel[]>;
  socket: ShallowRef<Socket | null>;
  joinedVoiceChannelId: Ref<number | null>;
  voicePeers: Ref<VoicePeer[]>;
  voiceJoinError: Ref<string>;
  selectedVoiceChannelId: Ref<number | null>;
  selectedTextChannelId: Ref<number | null>;
  messages: Ref<ChannelMessage[]>;
  isScreenSharing: Ref<boolean>;
  activeScreenSharers: Ref<ScreenSharer[]>;
  watchingScreenUserIds: Ref<number[]>;
  micMuted: Ref<boolean>;
  voiceChannelOccupancy: Ref<VoiceOccupancy>;
  otherScreenSharers: ComputedRef<ScreenSharer[]>;
  getVoiceRtc: () => VoiceRtc | null;
  closeServerSettings: () => void;
}

/** The tray state for the call: "default" without a call, else "muted" or "voice". */
export function trayModeFor(joinedVoiceChannelId: number | null, micMuted: boolean): 'default' | 'voice' | 'muted' {
  if (joinedVoiceChannelId == null) return 'default';
  return micMuted ? 'muted' : 'voice';
}

/** Sends the tray state to the host; every failure is ignored. */
export async function syncTrayIconState(joinedVoiceChannelId: number | null, micMuted: boolean): Promise<void> {
  try {
    await invokeShell('set_tray_icon_state', { mode: trayModeFor(joinedVoiceChannelId, micMuted) });
  } catch {
    // No host: nothing to tell.
  }
}

export function createVoiceSession(d: VoiceSessionDeps) {
  async function leaveVoiceSession(): Promise<void> {
    await d.getVoiceRtc()?.dispose();
    d.joinedVoiceChannelId.value = null;
    d.selectedVoiceChannelId.value = null;
    d.voicePeers.value = [];
    d.activeScreenSharers.value = [];
    d.watchingScreenUserIds.value = [];
    d.voiceJoinError.value = '';
    d.isScreenSharing.value = false;
    d.micMuted.value = false;
  }
  return {
    requestVoiceOccupancySnapshot(_serverId: unknown): void {},
    voiceOccupancyForChannel(channelId: unknown): number {
      const id = Number(channelId);
      return id > 0 ? d.voiceChannelOccupancy.value[id] ?? 0 : 0;
    },
    leaveVoiceSession,
    toggleMic(): void {},
    isWatchingScreen(userId: unknown): boolean {
      return d.watchingScreenUserIds.value.includes(Number(userId));
    },
    toggleWatchSharer(_userId: unknown): void {},
    async toggleScreenShare(_start: boolean): Promise<void> {},
    async selectVoiceChannel(_channelId: number): Promise<void> {},
    isPeerSharingScreen(userId: unknown): boolean {
      return d.activeScreenSharers.value.some((s) => Number(s.userId) === Number(userId));
    },
  };
}

export type VoiceSession = ReturnType<typeof createVoiceSession>;
