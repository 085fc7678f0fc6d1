// Addresses of the four notification sounds, relative to the main script.
export const soundUrls = {
  joinChannel: new URL('../assets/sounds/join-channel.mp3', import.meta.url).href,
  leaveChannel: new URL('../assets/sounds/leave-channel.mp3', import.meta.url).href,
  screenshareAvailable: new URL('../assets/sounds/screenshare-available.mp3', import.meta.url).href,
  startedWatchingYourScreenshare: new URL('../assets/sounds/started-watching-your-screenshare.mp3', import.meta.url)
    .href,
} as const;

export type SoundName = keyof typeof soundUrls;
