import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import MainShell from './MainShell.vue';
import { useSession } from './session';
import { installFakeFetch, jsonResponse } from './testing/fakeFetch';

const connectRealtime = vi.fn();
vi.mock('../realtime/connectRealtime', () => ({
  connectRealtime: (...a: unknown[]) => connectRealtime(...a),
  disconnectRealtime: (socket: { disconnect(): void } | null) => socket?.disconnect(),
}));

const invoke = vi.fn(async () => null);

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
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
  delete (window as unknown as { __VOKARA_IPC__?: unknown }).__VOKARA_IPC__;
});

async function mountShell() {
  const api = installFakeFetch((c) => answers(c.path, c.method));
  const wrapper = mount(MainShell, { attachTo: document.body });
  // The start has run to its end once the realtime connection is opened.
  await vi.waitFor(() => expect(connectRealtime).toHaveBeenCalled());
  await flushPromises();
  return { api, wrapper };
}

describe('MainShell', () => {
  it('starts in order: close behaviour and tray state to the host, friends lists, account sync, realtime', async () => {
    (window as unknown as { __VOKARA_IPC__: unknown }).__VOKARA_IPC__ = { invoke };
    window.localStorage.setItem('vokara.appSettings.v1', '{"closeBehavior":"quit"}');
    const { api, wrapper } = await mountShell();
    // The host bridge module loads on first use.
    await vi.waitFor(() => expect(invoke.mock.calls.length).toBeGreaterThanOrEqual(2));
    expect(invoke.mock.calls.slice(0, 2)).toEqual([
      ['set_close_behavior', { mode: 'quit' }, undefined],
      ['set_tray_icon_state', { mode: 'default' }, undefined],
    ]);
    // The server list (loaded first) is another module's concern.
    const paths = api.calls.map((c) => c.path).filter((p) => !p.startsWith('/api/servers'));
    expect(paths).toEqual(['/api/friends', '/api/friends/requests', '/api/me']);
    expect(connectRealtime).toHaveBeenCalledTimes(1);
    expect(connectRealtime.mock.calls[0][0].getToken()).toBe('t');
    await vi.waitFor(() => expect(wrapper.emitted('account-sync')).toBeTruthy());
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
    await vi.waitFor(() => expect(invoke.mock.calls.length).toBeGreaterThanOrEqual(2));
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
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('set_close_behavior', { mode: 'quit' }, undefined));
    wrapper.unmount();
  });

  it('a sign-out during the first loads starts no listener, poll or connection', async () => {
    installFakeFetch(() => 'never');
    const wrapper = mount(MainShell);
    await flushPromises();
    wrapper.unmount();
    await flushPromises();
    expect(connectRealtime).not.toHaveBeenCalled();
  });
});
