/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The chat service's origin, e.g. https://chat.example.org (no trailing "/"). */
  readonly VITE_API_BASE?: string;
  /** The STUN server, e.g. stun:stun.example.org:19302. */
  readonly VITE_STUN_URL?: string;
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
