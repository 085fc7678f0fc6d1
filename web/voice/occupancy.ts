// Voice-channel occupancy as the channel panel shows it: members per channel's call.
import type { VoiceOccupancy } from '../core/shellState';

/** The number of members in a channel's call: the stored value when it is a number above 0, else 0. */
export function occupancyCount(map: VoiceOccupancy, channelId: unknown): number {
  const value = (map as Record<string, unknown>)[String(channelId)];
  return typeof value === 'number' && value > 0 ? value : 0;
}

/** The badge's tooltip for a count. */
export const occupancyTooltip = (count: number): string => `${count} na chamada`;
