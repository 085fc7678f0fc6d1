// Every list of people shows names and e-mail addresses by one rule, each in its own isolate: a
// hidden character is drawn as a mark, never dropped.
import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import type { Component } from 'vue';
import FriendSearchModal from '../friends/FriendSearchModal.vue';
import FriendsListPanel from '../friends/FriendsListPanel.vue';
import FriendsWorkspace from '../friends/FriendsWorkspace.vue';
import ServerSettings from '../servers/ServerSettings.vue';
import { server } from '../servers/testSupport';
import { userDisplayName } from './display';

afterEach(() => document.body.replaceChildren());

// Drawn without its controls, this one would read "bruno" and "bruno@x.test".
const spoof = { id: 2, username: '\u202Dbru\u200Bno\u2069', email: 'bru\u00ADno@x.test\u200E' };
const SHOWN_NAME = '⟦U+202D⟧bru⟦U+200B⟧no⟦U+2069⟧';
const SHOWN_EMAIL = 'bru⟦U+00AD⟧no@x.test⟦U+200E⟧';

// [list, component, props, name selector, e-mail selector]
const lists: [string, Component, Record<string, unknown>, string, string][] = [
  [
    'friends list',
    FriendsListPanel,
    { friendRequestsSent: [], friendRequestsReceived: [], friendsList: [spoof], friendsRightMode: 'none' },
    '.friend-row__name',
    '.friend-row__email',
  ],
  [
    'sent requests',
    FriendsWorkspace,
    { friendsRightMode: 'sent', friendRequestsSent: [{ id: 9, user: spoof }], friendRequestsReceived: [], dmMessageGroups: [] },
    '.request-row__name',
    '.request-row__email',
  ],
  [
    'received requests',
    FriendsWorkspace,
    { friendsRightMode: 'received', friendRequestsSent: [], friendRequestsReceived: [{ id: 9, user: spoof }], dmMessageGroups: [] },
    '.request-row__name',
    '.request-row__email',
  ],
  [
    'friend search',
    FriendSearchModal,
    { open: true, loading: false, actionBusy: false, query: 'bruno', results: [spoof] },
    '.result-row__name',
    '.result-row__email',
  ],
  [
    'server members',
    ServerSettings,
    { activeServer: server(1), serverSettingsMembers: [{ ...spoof, role: 'member' }], memberLabel: userDisplayName },
    '.member-row .person-row__name bdi',
    '.member-row .person-row__email',
  ],
  [
    'server member search',
    ServerSettings,
    { activeServer: server(1), inviteSearchQuery: 'bruno', inviteSearchResults: [spoof], inviteSearchEligibleUsers: [spoof] },
    '.invite-row .person-row__name',
    '.invite-row .person-row__email',
  ],
];

describe('names and e-mail addresses in lists of people', () => {
  it.each(lists)('%s', (_list, component, props, nameSelector, emailSelector) => {
    mount(component, { props: { friendDisplayName: userDisplayName, ...props }, attachTo: document.body });
    for (const [selector, shown] of [
      [nameSelector, SHOWN_NAME],
      [emailSelector, SHOWN_EMAIL],
    ]) {
      const line = document.body.querySelector(selector);
      expect(line?.textContent, selector).toBe(shown);
      expect(line?.tagName, selector).toBe('BDI');
    }
  });
});
