// The four notification sounds. Each play is a fresh audio element at default volume; overlapping
// plays are allowed and a play the page refuses (autoplay policy, missing file) is skipped silently.
import { soundUrls, type SoundName } from '../core/soundUrls';

export type { SoundName };

/** Starts one play of the named sound; never throws. */
export function playSound(name: SoundName): void {
  try {
    const played = new Audio(soundUrls[name]).play();
    if (played && typeof played.catch === 'function') played.catch(() => {});
  } catch {
    // No audio in this page: nothing to play.
  }
}

export const playJoinSound = (): void => playSound('joinChannel');
export const playLeaveSound = (): void => playSound('leaveChannel');
export const playScreenShareAvailableSound = (): void => playSound('screenshareAvailable');
export const playStartedWatchingSound = (): void => playSound('startedWatchingYourScreenshare');
