// The profile, the avatar, the account sync from /api/me and the account menu's presses and sign-out.
import type { Ref, ShallowRef } from 'vue';
import { createRestApi, type AuthFetch } from '../core/api';
import { errorText, expectOk, isUnauthorized } from '../core/apiErrors';
import type { AccountSyncPayload } from '../core/apiTypes';
import type { ComponentRef } from '../core/shellState';

export interface AccountEmit {
  (event: 'account-sync', payload: AccountSyncPayload): void;
  (event: 'sign-out'): void;
}

export interface AccountControllerDeps {
  emit: AccountEmit;
  authFetch: AuthFetch;
  mainHeaderRef: ShallowRef<ComponentRef> | Ref<ComponentRef>;
  accountMenuOpen: Ref<boolean>;
  profilePageOpen: Ref<boolean>;
  profileFormEmail: Ref<string>;
  profileFormUsername: Ref<string>;
  profileFormAvatarUrl: Ref<string>;
  profileFormError: Ref<string>;
  profileFormSaving: Ref<boolean>;
  profileAvatarUploading: Ref<boolean>;
  profileScreenRef: ShallowRef<ComponentRef> | Ref<ComponentRef>;
  avatarCropModalOpen: Ref<boolean>;
  avatarCropObjectUrl: Ref<string>;
  avatarUrlBust: Ref<number>;
}

/** A field of an answer as text: strings pass, anything else is empty. */
const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The element behind an exposed reference, whether or not the framework unwrapped it. */
function elementOf(value: unknown): Node | null {
  if (typeof Node !== 'undefined' && value instanceof Node) return value;
  if (value && typeof value === 'object' && 'value' in value) {
    const inner = (value as { value: unknown }).value;
    if (typeof Node !== 'undefined' && inner instanceof Node) return inner;
  }
  return null;
}

/** How many writes of each account field had been sent or had ended when a request went out. */
interface WriteStamp {
  username: number;
  avatar: number;
}

export function createAccountController(d: AccountControllerDeps) {
  const api = createRestApi(d.authFetch);
  // Writes of the user name and of the avatar, counted when each is sent and when it ends. An
  // answer gives a field only while no write of that field was sent or ended after its request
  // went out: the later write's own answer carries the newer value.
  const writes: WriteStamp = { username: 0, avatar: 0 };
  const stamp = (): WriteStamp => ({ ...writes });
  const fresh = (at: WriteStamp, field: keyof WriteStamp): boolean => writes[field] === at[field];
  let profileLoads = 0;

  async function writing(field: keyof WriteStamp, work: (at: WriteStamp) => Promise<void>): Promise<void> {
    writes[field] += 1;
    try {
      await work(stamp());
    } finally {
      writes[field] += 1;
    }
  }

  /** Emits the account sync with the fields that are still fresh for a request sent at `at`. */
  function emitSync(at: WriteStamp, username: string, avatarUrl: string): void {
    const payload: AccountSyncPayload = {};
    if (fresh(at, 'username')) payload.username = username;
    if (fresh(at, 'avatar')) payload.avatarUrl = avatarUrl;
    if (Object.keys(payload).length > 0) d.emit('account-sync', payload);
  }

  function setFormError(err: unknown): void {
    if (!isUnauthorized(err)) d.profileFormError.value = errorText(err);
  }

  function handleAccountMenuOutside(event: Event): void {
    const header = d.mainHeaderRef.value as Record<string, unknown> | null;
    const root = elementOf(header?.userMenuRootRef);
    if (!root || !d.accountMenuOpen.value) return;
    if (event.target instanceof Node && root.contains(event.target)) return;
    d.accountMenuOpen.value = false;
  }

  async function syncAccountFromApi(): Promise<void> {
    const at = stamp();
    try {
      const res = await api.getMe();
      const body = (await res.json()) as Record<string, unknown>;
      if (!res.ok) return;
      emitSync(at, textOf(body?.username).trim(), textOf(body?.avatar_url));
    } catch {
      // Silent: the session keeps what it has.
    }
  }

  function openProfilePage(): void {
    d.accountMenuOpen.value = false;
    d.profilePageOpen.value = true;
    void loadProfileFromServer();
  }

  function closeProfilePage(): void {
    d.profilePageOpen.value = false;
    d.profileFormError.value = '';
  }

  async function loadProfileFromServer(): Promise<void> {
    d.profileFormError.value = '';
    const load = ++profileLoads;
    const at = stamp();
    try {
      const body = await expectOk(api.getMe(), 'Não foi possível carregar o perfil.');
      if (load !== profileLoads) return;
      d.profileFormEmail.value = textOf(body.email);
      if (fresh(at, 'username')) d.profileFormUsername.value = textOf(body.username).trim();
      if (fresh(at, 'avatar')) d.profileFormAvatarUrl.value = textOf(body.avatar_url).trim();
    } catch (err) {
      if (load === profileLoads) setFormError(err);
    }
  }

  async function saveProfilePage(): Promise<void> {
    d.profileFormSaving.value = true;
    d.profileFormError.value = '';
    try {
      await writing('username', async (at) => {
        const body = await expectOk(api.updateMe(d.profileFormUsername.value.trim()), 'Não foi possível guardar.');
        const avatar = textOf(body.avatar_url);
        emitSync(at, textOf(body.username).trim(), avatar.trim() ? avatar : '');
        closeProfilePage();
      });
    } catch (err) {
      setFormError(err);
    } finally {
      d.profileFormSaving.value = false;
    }
  }

  function releaseObjectUrl(): void {
    if (d.avatarCropObjectUrl.value) URL.revokeObjectURL(d.avatarCropObjectUrl.value);
    d.avatarCropObjectUrl.value = '';
  }

  function onProfileAvatarFile(event: Event): void {
    const input = event.target as HTMLInputElement | null;
    const file = input?.files?.[0];
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      d.profileFormError.value = 'Escolhe um ficheiro de imagem.';
      if (input) input.value = '';
      return;
    }
    d.profileFormError.value = '';
    releaseObjectUrl();
    d.avatarCropObjectUrl.value = URL.createObjectURL(file);
    d.avatarCropModalOpen.value = true;
  }

  function closeAvatarCropModal(): void {
    d.avatarCropModalOpen.value = false;
    releaseObjectUrl();
    const screen = d.profileScreenRef.value as { clearAvatarFile?: () => void } | null;
    screen?.clearAvatarFile?.();
  }

  /** Username for the sync after an avatar change: the answer's, else the form's. */
  function usernameAfterAvatarChange(body: Record<string, unknown>): string {
    return textOf(body.username).trim() || d.profileFormUsername.value.trim();
  }

  async function onAvatarCropConfirm(image: Blob): Promise<void> {
    d.profileFormError.value = '';
    d.profileAvatarUploading.value = true;
    try {
      await writing('avatar', async (at) => {
        const body = await expectOk(api.uploadAvatar(image), 'Falha no envio da imagem.');
        d.profileFormAvatarUrl.value = textOf(body.avatar_url);
        d.avatarUrlBust.value = Date.now();
        emitSync(at, usernameAfterAvatarChange(body), textOf(body.avatar_url));
        closeAvatarCropModal();
      });
    } catch (err) {
      setFormError(err);
    } finally {
      d.profileAvatarUploading.value = false;
    }
  }

  async function removeProfileAvatar(): Promise<void> {
    d.profileFormError.value = '';
    d.profileAvatarUploading.value = true;
    try {
      await writing('avatar', async (at) => {
        const body = await expectOk(api.deleteAvatar(), 'Não foi possível remover a imagem.');
        d.profileFormAvatarUrl.value = '';
        d.avatarUrlBust.value = Date.now();
        emitSync(at, usernameAfterAvatarChange(body), '');
      });
    } catch (err) {
      setFormError(err);
    } finally {
      d.profileAvatarUploading.value = false;
    }
  }

  function signOutFromMenu(): void {
    d.accountMenuOpen.value = false;
    d.emit('sign-out');
  }

  return {
    handleAccountMenuOutside,
    syncAccountFromApi,
    openProfilePage,
    closeProfilePage,
    loadProfileFromServer,
    saveProfilePage,
    onProfileAvatarFile,
    closeAvatarCropModal,
    onAvatarCropConfirm,
    removeProfileAvatar,
    signOutFromMenu,
  };
}

export type AccountController = ReturnType<typeof createAccountController>;
