// The installation's close-behaviour setting: kept in local storage and sent to the desktop host.
import type { Ref } from 'vue';
import { invokeShell } from '../core/invokeShell';
import type { CloseBehavior } from '../core/shellState';

export type { CloseBehavior };

export interface AppSettings {
  closeBehavior: CloseBehavior;
}

export const APP_SETTINGS_KEY = 'vokara.appSettings.v1';

const defaultAppSettings: Readonly<AppSettings> = Object.freeze({ closeBehavior: 'tray_minimize' });

/** Reads the stored settings; anything missing or unreadable yields the defaults. */
export function loadAppSettings(): AppSettings {
  try {
    const text = window.localStorage.getItem(APP_SETTINGS_KEY);
    if (!text) return { ...defaultAppSettings };
    const parsed: unknown = JSON.parse(text);
    const quit =
      typeof parsed === 'object' &&
      parsed !== null &&
      !Array.isArray(parsed) &&
      (parsed as Record<string, unknown>).closeBehavior === 'quit';
    return { closeBehavior: quit ? 'quit' : 'tray_minimize' };
  } catch {
    return { ...defaultAppSettings };
  }
}

/** Stores the given settings over the current ones; a storage failure is passed to the caller. */
export function saveAppSettings(partial: Partial<Record<keyof AppSettings, unknown>>): AppSettings {
  const current = loadAppSettings();
  const given = partial.closeBehavior;
  const closeBehavior: CloseBehavior = given === 'quit' || given === 'tray_minimize' ? given : current.closeBehavior;
  const next: AppSettings = { closeBehavior };
  window.localStorage.setItem(APP_SETTINGS_KEY, JSON.stringify(next));
  return next;
}

/** Tells the host what closing the window does; never fails. */
export async function sendCloseBehavior(mode: CloseBehavior): Promise<void> {
  try {
    await invokeShell('set_close_behavior', { mode });
  } catch {
    // No host, or the host refused: the client works the same.
  }
}

/**
 * Applies a choice of the settings screen. The value shown changes only once it is stored, so that
 * the screen, the storage and the host never disagree when the storage refuses the write. The
 * returned promise settles once the host has been told (at once when nothing was stored).
 */
export function onUpdateCloseBehavior(closeBehavior: Ref<CloseBehavior>, value: unknown): Promise<void> {
  const mode: CloseBehavior = value === 'quit' ? 'quit' : 'tray_minimize';
  try {
    saveAppSettings({ closeBehavior: mode });
  } catch (err) {
    console.error('close behaviour could not be stored', err);
    return Promise.resolve();
  }
  closeBehavior.value = mode;
  return sendCloseBehavior(mode);
}

export interface AppSettingsScreenRefs {
  accountMenuOpen: Ref<boolean>;
  profilePageOpen: Ref<boolean>;
  appSettingsOpen: Ref<boolean>;
}

/** Shows the settings screen; the profile screen and the account menu close. */
export function openAppSettings(refs: AppSettingsScreenRefs): void {
  refs.accountMenuOpen.value = false;
  refs.profilePageOpen.value = false;
  refs.appSettingsOpen.value = true;
}

export function closeAppSettings(refs: Pick<AppSettingsScreenRefs, 'appSettingsOpen'>): void {
  refs.appSettingsOpen.value = false;
}
