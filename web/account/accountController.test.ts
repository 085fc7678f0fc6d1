import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAccountController } from './accountController';
import { createShellState } from '../core/shellState';
import { jsonResponse } from '../core/testing/fakeFetch';
import { deferred, fakeAuthFetch } from '../friends/testSupport';
import type { Call } from '../friends/testSupport';

function setup(responder: (call: Call) => Response | Promise<Response>) {
  const s = createShellState();
  const api = fakeAuthFetch(responder);
  const emit = vi.fn();
  const account = createAccountController({ ...s, emit, authFetch: api.authFetch });
  return { s, api, emit, account };
}

beforeEach(() => {
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${Math.random()}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
  vi.spyOn(Date, 'now').mockReturnValue(1700000000123);
});
afterEach(() => vi.restoreAllMocks());

const fileEvent = (file: File | null) => {
  const input = document.createElement('input');
  input.type = 'file';
  Object.defineProperty(input, 'files', { value: file ? [file] : [] });
  Object.defineProperty(input, 'value', { value: 'C:\\fakepath\\x', writable: true });
  return { target: input } as unknown as Event;
};

describe('avatar upload', () => {
  it.each([
    ['image/webp', 'avatar.webp', 'image/webp'],
    ['image/png', 'avatar.png', 'image/png'],
    ['', 'avatar.png', 'image/png'],
  ])('a %j image goes up as %s typed %s, then the cache-bust and the sync follow', async (type, name, sentType) => {
    const { s, api, emit, account } = setup(() => jsonResponse(200, { avatar_url: '/storage/img/profile/1.webp' }));
    s.profileFormUsername.value = '  typed  ';
    account.onProfileAvatarFile(fileEvent(new File(['x'], 'me.jpg', { type: 'image/jpeg' })));
    expect(s.avatarCropModalOpen.value).toBe(true);
    await account.onAvatarCropConfirm(new Blob(['img'], { type }));
    const form = api.calls[0].init!.body as FormData;
    const part = form.get('avatar') as File;
    expect([api.calls[0].path, api.calls[0].init!.method, part.name, part.type]).toEqual([
      '/api/me/avatar', 'POST', name, sentType,
    ]);
    expect(api.calls[0].init!.headers).toBeUndefined();
    expect(s.avatarUrlBust.value).toBe(1700000000123);
    expect(emit).toHaveBeenCalledWith('account-sync', { username: 'typed', avatarUrl: '/storage/img/profile/1.webp' });
    expect(s.avatarCropModalOpen.value).toBe(false);
    expect(s.avatarCropObjectUrl.value).toBe('');
    expect(s.profileAvatarUploading.value).toBe(false);
  });

  it('a refused upload keeps the cropper open with the text and leaves the cache-bust', async () => {
    const { s, emit, account } = setup(() => jsonResponse(413, { message: 'Imagem demasiado grande.' }));
    account.onProfileAvatarFile(fileEvent(new File(['x'], 'me.png', { type: 'image/png' })));
    await account.onAvatarCropConfirm(new Blob(['img'], { type: 'image/webp' }));
    expect(s.avatarCropModalOpen.value).toBe(true);
    expect(s.profileFormError.value).toBe('Imagem demasiado grande.');
    expect(s.avatarUrlBust.value).toBe(0);
    expect(emit).not.toHaveBeenCalled();
  });

  it('a file that is no image is refused and the picker emptied', () => {
    const { s, account } = setup(() => jsonResponse(200, {}));
    const event = fileEvent(new File(['x'], 'a.txt', { type: 'text/plain' }));
    account.onProfileAvatarFile(event);
    expect(s.profileFormError.value).toBe('Escolhe um ficheiro de imagem.');
    expect((event.target as HTMLInputElement).value).toBe('');
    expect(s.avatarCropModalOpen.value).toBe(false);
  });

  it('closing the cropper releases the address and resets the picker', () => {
    const { s, account } = setup(() => jsonResponse(200, {}));
    const clearAvatarFile = vi.fn();
    s.profileScreenRef.value = { clearAvatarFile };
    account.onProfileAvatarFile(fileEvent(new File(['x'], 'a.gif', { type: 'image/gif' })));
    const url = s.avatarCropObjectUrl.value;
    account.closeAvatarCropModal();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(url);
    expect(clearAvatarFile).toHaveBeenCalled();
  });
});

describe('profile', () => {
  it.each([
    ['a full answer', { username: ' Nova ', avatar_url: ' /a.webp ' }, { username: 'Nova', avatarUrl: ' /a.webp ' }],
    ['no username, blank avatar', { avatar_url: '   ' }, { username: '', avatarUrl: '' }],
  ])('save with %s emits the sync and closes the screen', async (_n, answer, synced) => {
    const { s, api, emit, account } = setup(() => jsonResponse(200, answer));
    s.profilePageOpen.value = true;
    s.profileFormUsername.value = '  Nova ';
    await account.saveProfilePage();
    expect(JSON.parse(String(api.calls[0].init!.body))).toEqual({ username: 'Nova' });
    expect(emit).toHaveBeenCalledWith('account-sync', synced);
    expect(s.profilePageOpen.value).toBe(false);
  });

  it.each([
    ['a refused answer', () => jsonResponse(400, {}), 'Não foi possível guardar.'],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), 'Não foi possível guardar.'],
    ['a body that is not JSON', () => Promise.resolve(new Response('<html>', { status: 503 })), 'Não foi possível guardar.'],
    ['an ended session', () => Promise.reject(new Error('Unauthorized')), ''],
  ])('save with %s keeps the screen and shows %j', async (_n, responder, shown) => {
    const { s, account } = setup(responder);
    s.profilePageOpen.value = true;
    await account.saveProfilePage();
    expect(s.profilePageOpen.value).toBe(true);
    expect(s.profileFormError.value).toBe(shown);
    expect(s.profileFormSaving.value).toBe(false);
  });

  it('opening loads the form; removal empties the address and bumps the cache-bust', async () => {
    const { s, emit, account } = setup(({ init }) =>
      init?.method === 'DELETE' ? jsonResponse(200, {}) : jsonResponse(200, { email: 'a@x.test', username: ' ana ', avatar_url: '/p.webp' }),
    );
    account.openProfilePage();
    await vi.waitFor(() => expect(s.profileFormAvatarUrl.value).toBe('/p.webp'));
    expect([s.profileFormEmail.value, s.profileFormUsername.value]).toEqual(['a@x.test', 'ana']);
    await account.removeProfileAvatar();
    expect(s.profileFormAvatarUrl.value).toBe('');
    expect(s.avatarUrlBust.value).toBe(1700000000123);
    expect(emit).toHaveBeenCalledWith('account-sync', { username: 'ana', avatarUrl: '' });
  });

  it('the account sync is silent on failure', async () => {
    const { emit, account } = setup(() => jsonResponse(500, { message: 'x' }));
    await account.syncAccountFromApi();
    expect(emit).not.toHaveBeenCalled();
  });
});

describe('answers to requests sent before a later write', () => {
  /** Each request waits for the test, in the order sent. */
  function held() {
    const gates: { method: string; gate: ReturnType<typeof deferred<Response>> }[] = [];
    const t = setup(({ init }) => {
      const gate = deferred<Response>();
      gates.push({ method: init?.method ?? 'GET', gate });
      return gate.promise;
    });
    const answer = (i: number, body: unknown) => gates[i].gate.resolve(jsonResponse(200, body));
    return { ...t, gates, answer };
  }

  it('the account sync sent before a save does not put the old name back', async () => {
    const { s, emit, account, answer } = held();
    const syncing = account.syncAccountFromApi();
    s.profileFormUsername.value = 'Novo';
    const saving = account.saveProfilePage();
    answer(1, { username: 'Novo', avatar_url: '/a.webp' });
    await saving;
    answer(0, { username: 'Velho', avatar_url: '/a.webp' });
    await syncing;
    expect(emit.mock.calls).toEqual([
      ['account-sync', { username: 'Novo', avatarUrl: '/a.webp' }],
      ['account-sync', { avatarUrl: '/a.webp' }],
    ]);
  });

  it('a save still in flight when the sync answers drops the sync\'s name as well', async () => {
    const { s, emit, account, answer } = held();
    const syncing = account.syncAccountFromApi();
    s.profileFormUsername.value = 'Novo';
    const saving = account.saveProfilePage();
    answer(0, { username: 'Velho', avatar_url: '' });
    await syncing;
    answer(1, { username: 'Novo', avatar_url: '' });
    await saving;
    expect(emit.mock.calls.map(([, p]) => p.username)).toEqual([undefined, 'Novo']);
  });

  it('a profile load sent before a photo removal does not bring "Remover foto" back', async () => {
    const { s, account, answer, gates } = held();
    account.openProfilePage();
    const removing = account.removeProfileAvatar();
    expect(gates.map((g) => g.method)).toEqual(['GET', 'DELETE']);
    answer(1, { username: 'ana' });
    await removing;
    answer(0, { email: 'a@x.test', username: ' ana ', avatar_url: '/p.webp' });
    await vi.waitFor(() => expect(s.profileFormEmail.value).toBe('a@x.test'));
    expect([s.profileFormUsername.value, s.profileFormAvatarUrl.value]).toEqual(['ana', '']);
  });

  it('a removal sent before a save does not sync the old name after the save', async () => {
    const { s, emit, account, answer } = held();
    const removing = account.removeProfileAvatar();
    s.profileFormUsername.value = 'Novo';
    const saving = account.saveProfilePage();
    answer(1, { username: 'Novo', avatar_url: null });
    await saving;
    answer(0, { username: 'Velho' });
    await removing;
    expect(emit.mock.calls.map(([, p]) => p)).toEqual([{ username: 'Novo', avatarUrl: '' }, { avatarUrl: '' }]);
  });

  it('of two profile loads only the later one fills the form', async () => {
    const { s, account, answer } = held();
    const first = account.loadProfileFromServer();
    const second = account.loadProfileFromServer();
    answer(1, { email: 'new@x.test', username: 'new', avatar_url: '' });
    await second;
    answer(0, { email: 'old@x.test', username: 'old', avatar_url: '/old.webp' });
    await first;
    expect([s.profileFormEmail.value, s.profileFormUsername.value, s.profileFormAvatarUrl.value]).toEqual(['new@x.test', 'new', '']);
  });
});
