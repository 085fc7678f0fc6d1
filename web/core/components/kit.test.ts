import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import type { Server } from '../apiTypes';
import { apiBase } from '../config';
import ShellMainHeader from './ShellMainHeader.vue';
import ShellRail from './ShellRail.vue';
import ServerIconThumb from './ServerIconThumb.vue';
import UserChatAvatar from './UserChatAvatar.vue';

const server = (id: number, name: string, icon_url: string | null = null): Server => ({
  id,
  name,
  icon_url,
  my_role: 'member',
  owner_user_id: null,
});
const servers = [server(1, 'alpha'), server(2, 'beta', 'stored'), server(3, '<b>gama</b>')];

afterEach(() => document.body.replaceChildren());

describe('ShellRail', () => {
  const rail = (activeKey: 'friends' | number | string, isFriends: boolean) =>
    mount(ShellRail, { props: { servers, activeKey, isFriends, serverIconCacheBust: 5 } });
  const active = (w: ReturnType<typeof rail>) =>
    w.findAll('button').filter((b) => b.classes('rail-btn--active')).map((b) => b.attributes('aria-label'));

  it.each([
    ['friends', true, ['Amigos']],
    [2, false, ['beta']],
    ['2', false, []],
  ] as const)('activeKey %j marks %j', (key, isFriends, labels) => {
    expect(active(rail(key, isFriends))).toEqual(labels);
  });

  it('lists friends, each server in order, then create; emits their events', async () => {
    const w = rail('friends', true);
    const buttons = w.findAll('button');
    expect(buttons.map((b) => b.attributes('aria-label'))).toEqual(['Amigos', 'alpha', 'beta', '<b>gama</b>', 'Criar servidor']);
    await buttons[2].trigger('click');
    await buttons[0].trigger('click');
    await buttons[4].trigger('click');
    expect(w.emitted('select-server')).toEqual([[2]]);
    expect(w.emitted('select-friends')).toHaveLength(1);
    expect(w.emitted('create-server')).toHaveLength(1);
  });

  it('uses the public icon address only for servers with an icon, and names as text', () => {
    const w = rail('friends', true);
    const imgs = w.findAll('img');
    expect(imgs.map((i) => i.attributes('src'))).toEqual([`${apiBase}/storage/img/server/2.webp?t=5`]);
    expect(w.text()).toContain('A');
    expect(w.find('b').exists()).toBe(false);
  });
});

describe('UserChatAvatar', () => {
  it('falls back to initials on a load error and retries a new address', async () => {
    const w = mount(UserChatAvatar, { props: { imageUrl: 'http://img/1.webp', nameForInitial: 'blue river' } });
    await w.get('img').trigger('error');
    expect(w.find('img').exists()).toBe(false);
    expect(w.text()).toBe('BR');
    await w.setProps({ imageUrl: 'http://img/2.webp' });
    expect(w.get('img').attributes('src')).toBe('http://img/2.webp');
  });

  it.each([
    ['', 'md', 'user-avatar--md'],
    ['   ', 'sm', 'user-avatar--sm'],
  ] as const)('shows initials for a blank address %j', (imageUrl, size, cls) => {
    const w = mount(UserChatAvatar, { props: { imageUrl, nameForInitial: 'ana', size } });
    expect(w.find('img').exists()).toBe(false);
    expect(w.classes()).toContain(cls);
    expect(w.attributes('aria-hidden')).toBe('true');
  });

  it.each([
    [undefined, 'user-avatar--circle'],
    ['circle', 'user-avatar--circle'],
    ['rounded', 'user-avatar--rounded'],
  ] as const)('shape %j is drawn as %j', (shape, cls) => {
    const w = mount(UserChatAvatar, { props: { nameForInitial: 'ana', shape } });
    expect(w.classes()).toContain(cls);
  });
});

describe('ServerIconThumb', () => {
  it.each([
    [' http://img/s.webp ', 'http://img/s.webp', ''],
    ['  ', undefined, 'Z'],
  ])('image %j', (imageUrl, src, text) => {
    const w = mount(ServerIconThumb, { props: { imageUrl, fallbackText: 'Z' } });
    expect(w.find('img').exists() ? w.get('img').attributes('src') : undefined).toBe(src);
    expect(w.text()).toBe(text);
  });

  it('shows the fallback when the image fails to load, and tries a new address again', async () => {
    const w = mount(ServerIconThumb, { props: { imageUrl: 'http://img/none.webp', fallbackText: 'C', variant: 'settings' } });
    await w.get('img').trigger('error');
    expect(w.find('img').exists()).toBe(false);
    expect(w.text()).toBe('C');
    expect(w.classes()).not.toContain('server-thumb--image');
    await w.setProps({ imageUrl: 'http://img/1.webp?t=5' });
    expect(w.get('img').attributes('src')).toBe('http://img/1.webp?t=5');
  });
});

describe('ShellMainHeader', () => {
  it('toggles the menu, emits its three items and exposes the account area', async () => {
    const w = mount(ShellMainHeader, {
      props: { accountDisplayName: 'Ana', accountUserId: 7, accountMenuOpen: false, avatarCacheBust: 0 },
      slots: { title: 'Título' },
    });
    const trigger = w.get('button[aria-controls="account-menu-dropdown"]');
    expect(trigger.attributes('aria-expanded')).toBe('false');
    expect(w.get('#account-menu-dropdown').isVisible()).toBe(false);
    await trigger.trigger('click');
    expect(w.emitted('update:accountMenuOpen')).toEqual([[true]]);
    await w.setProps({ accountMenuOpen: true });
    const items = w.findAll('[role="menuitem"]');
    expect(items.map((i) => i.text())).toEqual(['Perfil', 'Configurações', 'Sair']);
    for (const item of items) await item.trigger('click');
    expect([w.emitted('open-profile'), w.emitted('open-settings'), w.emitted('sign-out')].map((e) => e?.length)).toEqual([1, 1, 1]);
    const root = (w.vm as unknown as { userMenuRootRef: HTMLElement }).userMenuRootRef;
    expect(root.contains(trigger.element)).toBe(true);
    expect(w.get('h2').text()).toBe('Título');
    expect(w.get('img').attributes('src')).toBe(`${apiBase}/storage/img/profile/7.webp`);
  });
});
