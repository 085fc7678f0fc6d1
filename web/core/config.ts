// Build-time settings of the web client.

/** The chat service's origin; every service address is apiBase + a path beginning with "/". */
export const apiBase: string = (import.meta.env.VITE_API_BASE ?? 'http://127.0.0.1:8787').replace(/\/+$/, '');

/** The public STUN server used when the build names none. */
const DEFAULT_STUN_URL = 'stun:stun.l.google.com:19302';

/** The one STUN server handed to every peer connection. */
export const stunUrl: string = import.meta.env.VITE_STUN_URL || DEFAULT_STUN_URL;
