import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import FriendsWorkspace from './FriendsWorkspace.vue';
import { buildDmMessageGroups } from './dmGroups';
import { userDisplayName } from '../core/display';
import { dm, user } from './testSupport';
import type { DirectMessage } from '../core/apiTypes';

const markup = '<img src=x onerror="window.__pwned=1"><b>oi</b>';

function chat(dmDraft = '', dmLoading = false) {
  const messages = [dm(1, 2, { body: markup, author_username: '<i>Bo</i>' }), dm(2, 2), dm(3, 1)] as DirectMessage[];
  return mount(FriendsWorkspace, {
    props: {
      friendsRightMode: 'chat',
      friendRequestsSent: [],
      friendRequestsReceived: [],
      selectedChatFriend: user(2),
      dmMessageGroups: buildDmMessageGroups(messages, { userId: 1, username: 'Me', email: 'me@x.test' }),
      friendDisplayName: userDisplayName,
      dmDraft,
      dmLoading,
    },
  });
}

describe('FriendsWorkspace conversation', () => {
  it('renders bodies and names as text, two cards, a compact row with its time', () => {
    const w = chat();
    expect(w.findAll('.dm-card')).toHaveLength(2);
    expect(w.find('.dm-row__body').text()).toBe(markup);
    expect(w.find('.dm-row__author').text()).toBe('<i>Bo</i>');
    expect(w.find('.dm-row__body img, .dm-row__author i').exists()).toBe(false);
    expect(w.findAll('.dm-row--follow .dm-row__time')).toHaveLength(1);
    expect(w.findAll('.dm-row__author').map((a) => a.text())).toEqual(['<i>Bo</i>', 'Tu']);
  });

  it.each([
    ['', 0],
    ['   ', 0],
    ['olá', 1],
  ])('draft %j: submit emits %i, Send enabled only when it emits', async (draft, emits) => {
    const w = chat(draft);
    expect(w.find('button[type=submit]').attributes('disabled') === undefined).toBe(emits === 1);
    await w.find('form').trigger('submit');
    expect(w.emitted('send-dm')?.length ?? 0).toBe(emits);
  });

  it('shows "A carregar…" instead of the list and the composer while loading', () => {
    const w = chat('x', true);
    expect(w.text()).toContain('A carregar…');
    expect(w.find('form').exists()).toBe(false);
  });
});
