import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import MainShell from './MainShell.vue';
import { useSession } from './session';
import { deferred, installFakeFetch, jsonResponse, type FakeAnswer, type RecordedCall } from './testing/fakeFetch';
import { serverListPollMs } from '../servers/serversController';
import { SEARCH_DEBOUNCE_MS } from '../friends/friendsShellRules';
import { SEND_ECHO_BOUND_MS } from '../servers/sendWatch';
// Loaded with this file, so that no test waits for the bridge's lazy first load.
import './host/core';

const connectRealtime = vi.fn();
vi.mock('../realtime/connectRealtime', () => ({
  connectRealtime: (...a: unknown[]) => connectRealtime(...a),
  disconnectRealtime: (socket: { disconnect(): void } | null) => socket?.disconnect(),
}));

const invoke = vi.fn(async () => null);
// The machine the tests run on may be busy: conditions get ample time, and are met long before it ends.
const patient = { timeout: 10_000 };

function answers(path: string, method: string): Response {
  if (path === '/api/friends') return jsonResponse(200, { friends: [{ id: 2, email: 'bo@x.test', username: '<b>Bo</b>' }] });
  if (path === '/api/friends/requests') return jsonResponse(200, { sent: [], received: [{ id: 9, user: { id: 3, email: 'cy@x.test', username: 'cy' } }] });
  if (path === '/api/me') return jsonResponse(200, { email: 'me@x.test', username: ' Me ', avatar_url: '/storage/img/profile/1.webp' });
  if (path.startsWith('/api/friends/requests/9/accept') && method === 'POST') return jsonResponse(500, {});
  return jsonResponse(404, { message: 'nope' });
}

beforeEach(() => {
  window.localStorage.clear();
  invoke.mockClear();
  connectRealtime.mockClear();
  useSession().setSession({ email: 'me@x.test', username: 'Me', userId: 1, token: 't' });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  delete (window as unknown as { __VOKARA_IPC__?: unknown }).__VOKARA_IPC__;
});

async function mountShell() {
  const api = installFakeFetch((c) => answers(c.path, c.method));
  const wrapper = mount(MainShell, { attachTo: document.body });
  // The start has run to its end once the realtime connection is opened.
  await vi.waitFor(() => expect(connectRealtime).toHaveBeenCalled(), patient);
  await flushPromises();
  return { api, wrapper };
}

describe('MainShell', () => {
  it('starts in order: close behaviour and tray state to the host, friends lists, account sync, realtime', async () => {
    (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
    window.localStorage.setItem('vokara.appSettings.v1', '{"closeBehavior":"quit"}');
    const { api, wrapper } = await mountShell();
    // The host bridge module loads on first use.
    await vi.waitFor(() => expect(invoke.mock.calls.length).toBeGreaterThanOrEqual(2), patient);
    expect(invoke.mock.calls.slice(0, 2)).toEqual([
      ['set_close_behavior', { mode: 'quit' }, undefined],
      ['set_tray_icon_state', { mode: 'default' }, undefined],
    ]);
    // The server list (loaded first) is another module's concern.
    const paths = api.calls.map((c) => c.path).filter((p) => !p.startsWith('/api/servers'));
    expect(paths).toEqual(['/api/friends', '/api/friends/requests', '/api/me']);
    expect(connectRealtime).toHaveBeenCalledTimes(1);
    expect(connectRealtime.mock.calls[0][0].getToken()).toBe('t');
    await vi.waitFor(() => expect(wrapper.emitted('account-sync')).toBeTruthy(), patient);
    expect(wrapper.emitted('account-sync')).toEqual([[{ username: 'Me', avatarUrl: '/storage/img/profile/1.webp' }]]);
    expect(window.localStorage.getItem('vokara.appSettings.v1')).toBe('{"closeBehavior":"quit"}');
    wrapper.unmount();
  });

  it('mounts completely without a host and shows names as text', async () => {
    const { wrapper } = await mountShell();
    expect(wrapper.find('.main-header__title').text()).toBe('Amigos');
    const row = wrapper.find('.friend-row__name');
    expect(row.text()).toBe('<b>Bo</b>');
    expect(row.find('b').exists()).toBe(false);
    expect(wrapper.find('[role="tablist"]').text()).toContain('Solicitações recebidas');
    wrapper.unmount();
  });

  it('picking Friends while Friends is shown resets the pane and reloads nothing', async () => {
    const { api, wrapper } = await mountShell();
    await wrapper.find('[role="tab"]').trigger('click');
    const before = api.calls.length;
    await wrapper.find('nav[aria-label="Navigation"] button').trigger('click');
    await flushPromises();
    expect(wrapper.find('.main-header__title').text()).toBe('Amigos');
    expect(api.calls.length).toBe(before);
    wrapper.unmount();
  });

  it('the account menu closes on a press outside it, not inside', async () => {
    const { wrapper } = await mountShell();
    await wrapper.find('.account__trigger').trigger('click');
    expect(wrapper.find('#account-menu-dropdown').isVisible()).toBe(true);
    wrapper.find('#account-menu-dropdown').element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await flushPromises();
    expect(wrapper.find('#account-menu-dropdown').isVisible()).toBe(true);
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await flushPromises();
    expect(wrapper.find('#account-menu-dropdown').isVisible()).toBe(false);
    wrapper.unmount();
  });

  it('a failed accept is shown in the requests pane the user is looking at', async () => {
    const { wrapper } = await mountShell();
    await wrapper.find('[role="tab"]').trigger('click');
    expect(wrapper.find('.main-header__title').text()).toBe('Solicitações recebidas');
    const accept = wrapper.findAll('button').find((b) => b.text() === 'Aceitar')!;
    await accept.trigger('click');
    await flushPromises();
    expect(wrapper.find('.friends-workspace [role="alert"]').text()).toBe('Não foi possível aceitar.');
    wrapper.unmount();
  });

  it('the settings screen follows the stored value and reverts when the storage refuses the change', async () => {
    (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
    const { wrapper } = await mountShell();
    await wrapper.find('.account__trigger').trigger('click');
    await wrapper.findAll('[role="menuitem"]')[1].trigger('click');
    expect(wrapper.find('.main-header').isVisible()).toBe(false);
    const quit = wrapper.find<HTMLInputElement>('input[value="quit"]');
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await vi.waitFor(() => expect(invoke.mock.calls.length).toBeGreaterThanOrEqual(2), patient);
    invoke.mockClear();
    quit.element.checked = true;
    await quit.trigger('change');
    await flushPromises();
    expect(quit.element.checked).toBe(false);
    expect(wrapper.find<HTMLInputElement>('input[value="tray_minimize"]').element.checked).toBe(true);
    expect(invoke).not.toHaveBeenCalled();

    spy.mockRestore();
    quit.element.checked = true;
    await quit.trigger('change');
    await flushPromises();
    expect(quit.element.checked).toBe(true);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('set_close_behavior', { mode: 'quit' }, undefined), patient);
    wrapper.unmount();
  });
});

// The shell's own wiring, seen through the mounted shell with a scripted service.
describe('MainShell wiring', () => {
  const bo = { id: 2, email: 'bo@x.test', username: 'bo' };
  const cy = { id: 3, email: 'cy@x.test', username: 'cy' };

  /** A small scripted service; `friends` and `hold` can be changed while the shell runs. */
  function service() {
    const state = {
      friends: [bo],
      received: [] as { id: number; user: typeof cy }[],
      hold: new Map<string, Promise<Response>>(),
      // Held for the next such call only.
      holdOnce: new Map<string, Promise<Response>>(),
      /** Calls refused with this message. */
      refuse: new Map<string, string>(),
    };
    const answer = (c: RecordedCall): FakeAnswer => {
      const key = `${c.method} ${c.path}`;
      const once = state.holdOnce.get(key);
      if (once) {
        state.holdOnce.delete(key);
        return once;
      }
      const held = state.hold.get(key);
      if (held) return held;
      const refused = state.refuse.get(key);
      if (refused !== undefined) return jsonResponse(500, { message: refused });
      switch (key) {
        case 'GET /api/servers':
          return jsonResponse(200, { servers: [{ id: 1, name: 'Clube', icon_url: null, my_role: 'owner', owner_user_id: 1 }] });
        case 'GET /api/servers/1/channels':
          return jsonResponse(200, { channels: [{ id: 10, name: 'geral', kind: 'text' }, { id: 5, name: 'sala', kind: 'voice' }] });
        case 'GET /api/servers/1/members':
          return jsonResponse(200, { owner: { id: 1, email: 'me@x.test', username: 'Me', role: 'owner' }, members: [] });
        case 'GET /api/friends':
          return jsonResponse(200, { friends: state.friends });
        case 'GET /api/friends/requests':
          return jsonResponse(200, { sent: [], received: state.received });
        case 'POST /api/friends/requests/9/accept':
          return jsonResponse(200, {});
        case 'PATCH /api/me':
          return jsonResponse(200, { username: (c.body as { username: string }).username, avatar_url: null });
        case 'GET /api/users/search?q=cy':
          return jsonResponse(200, { users: [cy] });
        case 'POST /api/friends':
          return jsonResponse(200, { acceptedIncoming: true });
        case 'GET /api/me':
          return jsonResponse(200, { email: 'me@x.test', username: 'Me', avatar_url: null });
        default:
          return c.path.startsWith('/api/dm/') || c.path.startsWith('/api/channels/')
            ? jsonResponse(200, { messages: [] })
            : jsonResponse(404, { message: 'nope' });
      }
    };
    return { state, api: installFakeFetch(answer) };
  }

  /** Waits for a condition without moving a fake clock (vi.waitFor would advance it). */
  async function until(what: string, check: () => boolean) {
    const end = Date.now() + 10_000;
    while (!check()) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await flushPromises();
    }
  }

  async function started(prepare?: (state: ReturnType<typeof service>['state']) => void) {
    const svc = service();
    prepare?.(svc.state);
    (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
    const wrapper = mount(MainShell, { attachTo: document.body });
    await until('the realtime connection', () => connectRealtime.mock.calls.length > 0);
    await flushPromises();
    // The shell's own refs, as it handed them to the realtime routing.
    const ctx = connectRealtime.mock.calls[0][0].context as Record<string, { value: unknown }>;
    const title = () => wrapper.find('.main-header__title').text();
    const rail = (label: string) => wrapper.find(`nav[aria-label="Navigation"] button[aria-label="${label}"]`);
    const openServer = async () => {
      await rail('Clube').trigger('click');
      await flushPromises();
    };
    const openFriends = async () => {
      await rail('Amigos').trigger('click');
      await flushPromises();
    };
    return { ...svc, wrapper, ctx, title, rail, openServer, openFriends };
  }

  const gets = (api: ReturnType<typeof installFakeFetch>, path: string) =>
    api.calls.filter((c) => c.method === 'GET' && c.path === path).length;

  it('choosing another rail entry closes the profile, the settings screen, the account menu and the server settings', async () => {
    const t = await started();
    const menu = () => t.wrapper.find('#account-menu-dropdown');
    await t.wrapper.find('.account__trigger').trigger('click');
    await t.wrapper.findAll('[role="menuitem"]')[0].trigger('click');
    expect(t.wrapper.find('.profile-screen').exists()).toBe(true);
    await t.openServer();
    expect(t.wrapper.find('.profile-screen').exists()).toBe(false);

    await t.wrapper.find('.account__trigger').trigger('click');
    await t.wrapper.findAll('[role="menuitem"]')[1].trigger('click');
    expect(t.wrapper.find('.settings-screen').exists()).toBe(true);
    await t.openFriends();
    expect(t.wrapper.find('.settings-screen').exists()).toBe(false);

    await t.wrapper.find('.account__trigger').trigger('click');
    expect(menu().isVisible()).toBe(true);
    await t.openServer();
    expect(menu().isVisible()).toBe(false);

    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'Configuracoes')!.trigger('click');
    await flushPromises();
    expect(t.title()).toBe('Configurações — Clube');
    await t.openFriends();
    await t.openServer();
    expect(t.wrapper.find('.settings').exists()).toBe(false);
    expect(t.title()).toBe('Escolhe um canal');
    t.wrapper.unmount();
  });

  it('the rail closes the server settings but keeps what their forms hold', async () => {
    const t = await started();
    await t.openServer();
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'Configuracoes')!.trigger('click');
    await flushPromises();
    await t.wrapper.get('select[aria-label="Tipo de canal"]').setValue('voice');
    await t.wrapper.get('input[placeholder="Nome do canal"]').setValue('nova sala');
    await t.openFriends();
    await t.openServer();
    expect(t.wrapper.find('.settings').exists()).toBe(false);
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'Configuracoes')!.trigger('click');
    await flushPromises();
    expect(t.wrapper.get<HTMLSelectElement>('select[aria-label="Tipo de canal"]').element.value).toBe('voice');
    expect(t.wrapper.get<HTMLInputElement>('input[placeholder="Nome do canal"]').element.value).toBe('nova sala');
    t.wrapper.unmount();
  });

  it('a server list that fails at the start shows its line on the Friends view, and a list that loads clears it', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      const t = await started((state) => state.refuse.set('GET /api/servers', 'Servidores em baixo'));
      const line = () => t.wrapper.find('.friends-panel [role="alert"]');
      expect(line().text()).toBe('Servidores em baixo');
      t.state.refuse.delete('GET /api/servers');
      vi.advanceTimersByTime(serverListPollMs);
      await until('the line gone', () => !line().exists());
      expect(t.wrapper.find('nav[aria-label="Navigation"] button[aria-label="Clube"]').exists()).toBe(true);
      t.wrapper.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a sent message that does not come back is reported in its chat, its text back in the composer', async () => {
    const t = await started();
    const sent: unknown[] = [];
    const socketRef = connectRealtime.mock.calls[0][0].socket as { value: unknown };
    socketRef.value = { connected: true, emit: (...a: unknown[]) => sent.push(a), disconnect: () => undefined };
    await t.openServer();
    const composer = () => t.wrapper.get<HTMLInputElement>('.chat .composer__input');
    await composer().setValue('sem eco');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await t.wrapper.get('.chat .composer').trigger('submit');
      expect(sent).toContainEqual(['send-message', { channelId: 10, body: 'sem eco' }]);
      expect(composer().element.value).toBe('');
      vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
      await flushPromises();
    } finally {
      vi.useRealTimers();
    }
    expect(t.wrapper.get('.chat__unsent').text()).toContain('Falha ao enviar.');
    expect(t.wrapper.findAll('.chat__unsent-text').map((p) => p.text())).toEqual(['sem eco']);
    expect(composer().element.value).toBe('sem eco');
    t.wrapper.unmount();
  });

  it('leaving the page stops the bounds of sent messages and their wait for the connection', async () => {
    const t = await started();
    const onConnect = new Set<unknown>();
    const socket = {
      connected: true,
      emit: () => undefined,
      disconnect: () => undefined,
      once: (event: string, fn: unknown) => event === 'connect' && onConnect.add(fn),
      off: (event: string, fn: unknown) => event === 'connect' && onConnect.delete(fn),
    };
    (connectRealtime.mock.calls[0][0].socket as { value: unknown }).value = socket;
    await t.openServer();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const send = async (text: string) => {
        await t.wrapper.get('.chat .composer__input').setValue(text);
        await t.wrapper.get('.chat .composer').trigger('submit');
      };
      await send('a caminho');
      socket.connected = false;
      await send('na fila');
      expect(vi.getTimerCount()).toBe(1);
      expect(onConnect.size).toBe(1);
      t.wrapper.unmount();
      await flushPromises();
      expect(vi.getTimerCount()).toBe(0);
      expect(onConnect.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('the name in the main title is isolated from the words before it', async () => {
    const t = await started();
    const named = () => {
      const title = t.wrapper.get('.main-header__title');
      const names = title.findAll('bdi');
      expect(names).toHaveLength(1);
      return [title.element.textContent, names[0].text()];
    };
    await t.openServer();
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'geral')!.trigger('click');
    await flushPromises();
    expect(named()).toEqual([' geral', 'geral']);
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'Configuracoes')!.trigger('click');
    await flushPromises();
    expect(named()).toEqual([' Configurações — Clube', 'Clube']);
    t.ctx.joinedVoiceChannelId.value = 5;
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'geral')!.trigger('click');
    await flushPromises();
    expect(named()).toEqual([' Voice — sala', 'sala']);
    await t.openFriends();
    await t.wrapper.find('.friend-row').trigger('click');
    await flushPromises();
    expect(named()).toEqual(['bo', 'bo']);
    t.wrapper.unmount();
  });

  it('entering Friends empties the occupancy and reloads both friends lists', async () => {
    const t = await started();
    await t.openServer();
    const voiceEvents = (t.ctx as unknown as { voiceEvents: Record<string, (p: unknown) => void> }).voiceEvents;
    voiceEvents['voice-channel-occupancy']({ channelId: 5, count: 2 });
    await flushPromises();
    expect(t.wrapper.find('.occupancyBadge').text()).toBe('2');
    const before = [gets(t.api, '/api/friends'), gets(t.api, '/api/friends/requests')];
    await t.openFriends();
    expect([gets(t.api, '/api/friends'), gets(t.api, '/api/friends/requests')]).toEqual(before.map((n) => n + 1));
    await t.openServer();
    expect(t.wrapper.find('.occupancyBadge').exists()).toBe(false);
    t.wrapper.unmount();
  });

  it('leaving Friends closes the add-friend dialog', async () => {
    const t = await started();
    await t.wrapper.find('.friends-panel__add').trigger('click');
    await flushPromises();
    expect(document.querySelector('.friend-search')).not.toBeNull();
    await t.openServer();
    expect(document.querySelector('.friend-search')).toBeNull();
    await t.openFriends();
    expect(document.querySelector('.friend-search')).toBeNull();
    t.wrapper.unmount();
  });

  it('a friend who leaves the list closes the conversation with them and drops its draft', async () => {
    const t = await started();
    await t.wrapper.find('.friend-row').trigger('click');
    await flushPromises();
    expect(t.title()).toBe('bo');
    await t.wrapper.find('.friends-workspace .composer__input').setValue('olá bo');

    // Adding cy turns out to accept cy's request; the reloaded list no longer holds bo.
    t.state.friends = [cy];
    await t.wrapper.find('.friends-panel__add').trigger('click');
    const input = document.querySelector<HTMLInputElement>('.friend-search__input')!;
    input.value = 'cy';
    input.dispatchEvent(new Event('input'));
    await vi.waitFor(() => expect(document.querySelector('.btn-add')).not.toBeNull(), patient);
    document.querySelector<HTMLButtonElement>('.btn-add')!.click();
    await vi.waitFor(() => expect(t.wrapper.find('.friend-row__name').text()).toBe('cy'), patient);
    expect(t.title()).toBe('Amigos');

    await t.wrapper.find('.friend-row').trigger('click');
    await flushPromises();
    expect(t.title()).toBe('cy');
    expect(t.wrapper.find<HTMLInputElement>('.friends-workspace .composer__input').element.value).toBe('');
    t.wrapper.unmount();
  });

  it('a refresh sent before an accept, answering after it, neither closes the new friend\'s chat nor brings the request back', async () => {
    const t = await started();
    await t.openServer();
    t.state.received = [{ id: 9, user: cy }];
    const stale = deferred<Response>();
    t.state.holdOnce.set('GET /api/friends', stale.promise);
    await t.openFriends();
    await vi.waitFor(() => expect(t.wrapper.find('[role="tab"]').exists()).toBe(true), patient);
    await t.wrapper.find('[role="tab"]').trigger('click');
    t.state.received = [];
    t.state.friends = [bo, cy];
    await t.wrapper.findAll('button').find((b) => b.text() === 'Aceitar')!.trigger('click');
    await vi.waitFor(() => expect(t.wrapper.findAll('.friend-row')).toHaveLength(2), patient);
    await t.wrapper.findAll('.friend-row')[1].trigger('click');
    await flushPromises();
    expect(t.title()).toBe('cy');
    await t.wrapper.find('.friends-workspace .composer__input').setValue('olá cy');

    stale.resolve(jsonResponse(200, { friends: [bo] }));
    await flushPromises();
    await flushPromises();
    expect(t.title()).toBe('cy');
    expect(t.wrapper.find<HTMLInputElement>('.friends-workspace .composer__input').element.value).toBe('olá cy');
    expect(t.wrapper.findAll('button').some((b) => b.text() === 'Aceitar')).toBe(false);
    t.wrapper.unmount();
  });

  it('the account sync started at mount, answering after a profile save, does not put the old name back', async () => {
    const svc = service();
    const sync = deferred<Response>();
    svc.state.holdOnce.set('GET /api/me', sync.promise);
    const wrapper = mount(MainShell, { attachTo: document.body });
    await until('the account sync', () => svc.api.calls.some((c) => c.path === '/api/me'));
    await wrapper.find('.account__trigger').trigger('click');
    await wrapper.findAll('[role="menuitem"]')[0].trigger('click');
    await flushPromises();
    await wrapper.find('#profile-username').setValue('Novo');
    await wrapper.findAll('.profile-screen button').find((b) => b.text() === 'Guardar')!.trigger('click');
    await until('the save', () => wrapper.find('.profile-screen').exists() === false);
    sync.resolve(jsonResponse(200, { email: 'me@x.test', username: 'Me', avatar_url: null }));
    await flushPromises();
    await flushPromises();
    const names = (wrapper.emitted('account-sync') ?? []).map(([p]) => (p as { username?: string }).username);
    expect(names).toEqual(['Novo', undefined]);
    wrapper.unmount();
  });

  it('a running call titles the pane " Voice — " and the channel, over a chosen text channel', async () => {
    const t = await started();
    await t.openServer();
    await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'geral')!.trigger('click');
    await flushPromises();
    expect(t.title()).toBe('geral');
    t.ctx.joinedVoiceChannelId.value = 5;
    await flushPromises();
    expect(t.wrapper.find('.main-header__title').element.textContent).toBe(' Voice — sala');
    t.wrapper.unmount();
  });

  it('leaving the page during a call tells the host "default" once the engine is gone; without a call it sends no tray state', async () => {
    for (const inCall of [true, false]) {
      connectRealtime.mockClear();
      const t = await started();
      if (inCall) {
        await t.openServer();
        t.ctx.joinedVoiceChannelId.value = 5;
        await flushPromises();
      }
      vi.spyOn(console, 'log').mockImplementation(() => {});
      await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('set_tray_icon_state', { mode: inCall ? 'voice' : 'default' }, undefined), patient);
      invoke.mockClear();
      t.wrapper.unmount();
      await flushPromises();
      if (inCall) await vi.waitFor(() => expect(invoke.mock.calls).toEqual([['set_tray_icon_state', { mode: 'default' }, undefined]]), patient);
      else expect(invoke).not.toHaveBeenCalled();
      document.body.innerHTML = '';
    }
  });

  it('leaving the page removes the outside-press listener it added', async () => {
    const add = vi.spyOn(document, 'addEventListener');
    const remove = vi.spyOn(document, 'removeEventListener');
    const t = await started();
    const added = add.mock.calls.filter(([type]) => type === 'mousedown').map(([, fn]) => fn);
    expect(added).toHaveLength(1);
    t.wrapper.unmount();
    expect(remove.mock.calls.filter(([type]) => type === 'mousedown').map(([, fn]) => fn)).toEqual(added);
  });

  describe('with a fake clock for the poll', () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('refreshes the server list every poll period until the page is left', async () => {
      const t = await started();
      const lists = () => gets(t.api, '/api/servers');
      const first = lists();
      vi.advanceTimersByTime(serverListPollMs - 1);
      expect(lists()).toBe(first);
      vi.advanceTimersByTime(1);
      expect(lists()).toBe(first + 1);
      vi.advanceTimersByTime(serverListPollMs * 2);
      expect(lists()).toBe(first + 3);
      t.wrapper.unmount();
      vi.advanceTimersByTime(serverListPollMs * 5);
      expect(lists()).toBe(first + 3);
    });

    it.each([
      ['friend', async (t: Awaited<ReturnType<typeof started>>) => {
        await t.wrapper.find('.friends-panel__add').trigger('click');
        await flushPromises();
        const input = document.querySelector<HTMLInputElement>('.friend-search__input')!;
        input.value = 'cy';
        input.dispatchEvent(new Event('input'));
      }],
      ['member', async (t: Awaited<ReturnType<typeof started>>) => {
        await t.openServer();
        await t.wrapper.findAll('.channel-row').find((b) => b.text() === 'Configuracoes')!.trigger('click');
        await flushPromises();
        await t.wrapper.find('input[type="search"]').setValue('cy');
      }],
    ])('a %s search still waiting for its timer is not sent once the page is left', async (_who, typeSearch) => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
      const t = await started();
      await typeSearch(t);
      await flushPromises();
      const searches = () => t.api.calls.filter((c) => c.path.startsWith('/api/users/search')).length;
      t.wrapper.unmount();
      vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS * 3);
      await flushPromises();
      expect(searches()).toBe(0);
    });

    it.each([
      ['the server list', 'GET /api/servers'],
      ['the friends list', 'GET /api/friends'],
    ])('a sign-out while %s loads starts no listener, poll or connection once it answers', async (_what, held) => {
      const svc = service();
      const gate = deferred<Response>();
      svc.state.hold.set(held, gate.promise);
      const add = vi.spyOn(document, 'addEventListener');
      const wrapper = mount(MainShell);
      await until('the held load', () => svc.api.calls.some((c) => `${c.method} ${c.path}` === held));
      wrapper.unmount();
      const atSignOut = svc.api.calls.length;
      gate.resolve(jsonResponse(200, held.endsWith('servers') ? { servers: [] } : { friends: [] }));
      await flushPromises();
      await flushPromises();
      vi.advanceTimersByTime(serverListPollMs * 3);
      // No later load, account sync or poll request, no listener, no connection.
      expect(svc.api.calls.length).toBe(atSignOut);
      expect(add.mock.calls.filter(([type]) => type === 'mousedown')).toEqual([]);
      expect(connectRealtime).not.toHaveBeenCalled();
    });
  });
});
