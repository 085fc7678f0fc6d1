import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFriendsController } from './friendsController';
import { onFriendSearchQueryChange, onFriendsListChange, onLeaveFriendsView, SEARCH_DEBOUNCE_MS } from './friendsShellRules';
import { installFakeFetch, jsonResponse } from '../core/testing/fakeFetch';
import { deferred, dm, fakeAuthFetch, flush, friendsDeps, user } from './testSupport';
import type { DirectMessage } from '../core/apiTypes';
import { ref } from 'vue';
import { createApiClient } from '../core/api';
import { SERVICE_CALL_TIMEOUT_MS } from '../core/boundedFetch';
import { useSession } from '../core/session';

/** Ids of the messages in the conversation's cards, in order. */
const cardRows = (friends: ReturnType<typeof createFriendsController>) =>
  friends.dmMessageGroups.value.flatMap((g) => g.messages.map((m) => m.id));

describe('friend search debounce and overlapping searches', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
    const api = fakeAuthFetch(({ path }) => {
      const q = decodeURIComponent(path.split('q=')[1] ?? '');
      const d = deferred<Response>();
      pending.set(q, d);
      return d.promise;
    });
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    deps.friendSearchModalOpen.value = true;
    const type = (text: string) => {
      deps.friendSearchQuery.value = text;
      onFriendSearchQueryChange(deps, friends.runFriendSearch);
    };
    return { deps, api, pending, type };
  }

  it('sends one trimmed, encoded request 400 ms after the last change', async () => {
    const { deps, api, type } = setup();
    type('a');
    expect(deps.friendSearchLoading.value).toBe(false);
    type('ab');
    expect(deps.friendSearchLoading.value).toBe(true);
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 50);
    type(' ab&c ');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
    expect(api.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.calls.map((c) => c.path)).toEqual(['/api/users/search?q=ab%26c']);
    expect(deps.friendSearchTimerRef.value).toBeNull();
  });

  it.each([
    ['', false],
    ['   ', false],
    [' x ', false],
  ])('a query %j of fewer than 2 characters sends nothing and clears results', async (text) => {
    const { deps, api, type } = setup();
    deps.friendSearchResults.value = [user(9)];
    type(text);
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2);
    expect(api.calls).toHaveLength(0);
    expect(deps.friendSearchResults.value).toEqual([]);
    expect(deps.friendSearchLoading.value).toBe(false);
  });

  it('does nothing while the dialog is closed', async () => {
    const { deps, api, type } = setup();
    deps.friendSearchModalOpen.value = false;
    type('abc');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(api.calls).toHaveLength(0);
    expect(deps.friendSearchLoading.value).toBe(false);
  });

  it('an older search answering last never replaces the newer results nor clears the flag early', async () => {
    const { deps, pending, type } = setup();
    type('ab');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    type('abc');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect([...pending.keys()]).toEqual(['ab', 'abc']);

    pending.get('abc')!.resolve(jsonResponse(200, { users: [user(3, 'abc')] }));
    await flush();
    expect(deps.friendSearchResults.value.map((u) => u.id)).toEqual([3]);
    expect(deps.friendSearchLoading.value).toBe(false);

    pending.get('ab')!.resolve(jsonResponse(200, { users: [user(2, 'ab')] }));
    await flush();
    expect(deps.friendSearchResults.value.map((u) => u.id)).toEqual([3]);
    expect(deps.friendSearchLoading.value).toBe(false);
  });

  it('two searches of the same text (a cancel repeats the search): only the later one is shown', async () => {
    const gates: ReturnType<typeof deferred<Response>>[] = [];
    const api = fakeAuthFetch(() => {
      const g = deferred<Response>();
      gates.push(g);
      return g.promise;
    });
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    deps.friendSearchModalOpen.value = true;
    deps.friendSearchQuery.value = 'cy';
    void friends.runFriendSearch('cy');
    void friends.runFriendSearch('cy');
    gates[0].resolve(jsonResponse(200, { users: [user(3, 'cy-before')] }));
    await flush();
    expect([deps.friendSearchResults.value, deps.friendSearchLoading.value]).toEqual([[], true]);
    gates[1].resolve(jsonResponse(200, { users: [user(3, 'cy-after')] }));
    await flush();
    expect([deps.friendSearchResults.value.map((u) => u.username), deps.friendSearchLoading.value]).toEqual([['cy-after'], false]);

    void friends.runFriendSearch('cy');
    void friends.runFriendSearch('cy');
    gates[3].resolve(jsonResponse(200, { users: [user(4, 'newest')] }));
    await flush();
    gates[2].resolve(jsonResponse(200, { users: [user(5, 'older')] }));
    await flush();
    expect(deps.friendSearchResults.value.map((u) => u.username)).toEqual(['newest']);
  });

  it('an answer arriving while the next search still waits for its timer keeps the flag on', async () => {
    const { deps, pending, type } = setup();
    type('ab');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    type('abd');
    pending.get('ab')!.resolve(jsonResponse(200, { users: [user(2)] }));
    await flush();
    expect(deps.friendSearchResults.value).toEqual([]);
    expect(deps.friendSearchLoading.value).toBe(true);
  });

  it('an answer arriving after the dialog closed shows nothing when it reopens', async () => {
    const { deps, pending, type } = setup();
    const friends = createFriendsController(deps);
    type('ab');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    friends.closeFriendSearchModal();
    pending.get('ab')!.resolve(jsonResponse(200, { users: [user(2)] }));
    await flush();
    expect(deps.friendSearchResults.value).toEqual([]);
    expect(deps.friendSearchLoading.value).toBe(false);
  });

  it('a failed search shows an empty list', async () => {
    const { deps, pending, type } = setup();
    deps.friendSearchResults.value = [user(7)];
    type('ab');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    pending.get('ab')!.resolve(jsonResponse(500, { message: 'boom' }));
    await flush();
    expect(deps.friendSearchResults.value).toEqual([]);
    expect(deps.friendSearchLoading.value).toBe(false);
  });
});

describe('friend actions', () => {
  it.each([
    ['cancelSentFriendRequest', 'DELETE', '/api/friends/requests/5', 'Não foi possível cancelar.'],
    ['acceptIncomingFriendRequest', 'POST', '/api/friends/requests/5/accept', 'Não foi possível aceitar.'],
    ['rejectIncomingFriendRequest', 'DELETE', '/api/friends/requests/5', 'Não foi possível recusar.'],
  ] as const)('%s sends %s %s and shows the fallback %j when refused', async (op, method, path, fallback) => {
    const api = fakeAuthFetch(({ init }) => jsonResponse(init?.method === 'GET' ? 200 : 400, {}));
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    await friends[op](5);
    expect(api.calls[0]).toMatchObject({ path, init: { method } });
    expect(api.calls).toHaveLength(1);
    expect(deps.friendsPanelError.value).toBe(fallback);
    expect(deps.friendActionBusy.value).toBe(false);
  });

  it('one action at a time: a second click while busy sends nothing', async () => {
    const gate = deferred<Response>();
    const api = fakeAuthFetch(({ path }) => (path.endsWith('/accept') ? gate.promise : jsonResponse(200, {})));
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    const first = friends.acceptIncomingFriendRequest(1);
    await friends.rejectIncomingFriendRequest(2);
    await friends.addFriendUser(3);
    expect(api.calls.map((c) => c.path)).toEqual(['/api/friends/requests/1/accept']);
    expect(deps.friendActionBusy.value).toBe(true);
    gate.resolve(jsonResponse(200, {}));
    await first;
    expect(deps.friendActionBusy.value).toBe(false);
  });

  it('a 409 keeps the dialog open with the service message; acceptedIncoming reloads both lists', async () => {
    let answer = jsonResponse(409, { message: 'Pedido já enviado.' });
    const api = fakeAuthFetch(({ path }) =>
      path === '/api/friends' && api.calls.at(-1)?.init?.method === 'GET' ? jsonResponse(200, { friends: [user(4)] }) :
      path === '/api/friends/requests' ? jsonResponse(200, { sent: [], received: [] }) : answer,
    );
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    friends.openFriendSearchModal();
    deps.friendSearchQuery.value = 'us';
    await flush();
    await friends.addFriendUser(4);
    expect(deps.friendsPanelError.value).toBe('Pedido já enviado.');
    expect(deps.friendSearchModalOpen.value).toBe(true);

    answer = jsonResponse(200, { acceptedIncoming: true });
    api.calls.length = 0;
    await friends.addFriendUser(4);
    expect(api.calls.map((c) => c.path).sort()).toEqual(['/api/friends', '/api/friends', '/api/friends/requests']);
    expect(deps.friendsList.value).toEqual([user(4)]);
    expect(deps.friendSearchModalOpen.value).toBe(false);
    expect(deps.friendSearchQuery.value).toBe('');
  });

  it('cancelling the last sent request turns the pane to the hint', async () => {
    const api = fakeAuthFetch(({ path }) =>
      path === '/api/friends/requests' ? jsonResponse(200, { sent: [], received: [] }) : jsonResponse(200, {}),
    );
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    deps.friendRequestsSent.value = [{ id: 5, user: user(2) }];
    friends.openSentRequestsTab();
    await friends.cancelSentFriendRequest(5);
    expect(deps.friendsRightMode.value).toBe('none');
    expect(deps.friendsPanelError.value).toBe('');
  });

  it('"Unauthorized" is never stored', async () => {
    const api = fakeAuthFetch(() => Promise.reject(new Error('Unauthorized')));
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    await friends.refreshFriendsPanel();
    await friends.acceptIncomingFriendRequest(1);
    expect(deps.friendsPanelError.value).toBe('');
  });
});

describe('overlapping list loads', () => {
  /** Every GET of the lists waits for the test; other calls answer at once. */
  function setup(post: Record<string, unknown> = {}) {
    const held: { path: string; gate: ReturnType<typeof deferred<Response>> }[] = [];
    const api = fakeAuthFetch(({ path, init }) => {
      if (init?.method && init.method !== 'GET') return jsonResponse(200, post);
      const gate = deferred<Response>();
      held.push({ path, gate });
      return gate.promise;
    });
    const deps = friendsDeps(api.authFetch);
    const friends = createFriendsController(deps);
    const answer = (index: number, body: unknown, status = 200) => held[index].gate.resolve(jsonResponse(status, body));
    return { deps, friends, held, answer };
  }
  const request = (id: number, other: number) => ({ id, user: user(other) });

  it('the request list the dialog loaded before an add never replaces the reload after it', async () => {
    const { deps, friends, held, answer } = setup({ acceptedIncoming: false });
    friends.openFriendSearchModal();
    const adding = friends.addFriendUser(4);
    await flush();
    expect(held.map((h) => h.path)).toEqual(['/api/friends/requests', '/api/friends/requests']);
    answer(1, { sent: [request(8, 4)], received: [] });
    await adding;
    answer(0, { sent: [], received: [] });
    await flush();
    expect(deps.friendRequestsSent.value).toEqual([request(8, 4)]);
  });

  it('a refresh sent before an accept, answering between the accept and its reload, is dropped too', async () => {
    const { deps, friends, held, answer } = setup();
    deps.friendRequestsReceived.value = [request(9, 3)];
    void friends.refreshFriendsPanel();
    const accepting = friends.acceptIncomingFriendRequest(9);
    await flush();
    // The older refresh lands first; then the reload after the accept.
    answer(0, { friends: [user(2)] });
    answer(1, { sent: [], received: [request(9, 3)] });
    await flush();
    expect(deps.friendsList.value).toEqual([]);
    expect(deps.friendRequestsReceived.value).toEqual([request(9, 3)]);
    answer(2, { friends: [user(2), user(3)] });
    answer(3, { sent: [], received: [] });
    await accepting;
    expect(deps.friendsList.value).toEqual([user(2), user(3)]);
    expect(deps.friendRequestsReceived.value).toEqual([]);
  });

  it('the latest load wins whatever the order of the answers; an outdated failure shows nothing', async () => {
    const { deps, friends, answer } = setup();
    void friends.loadFriends();
    void friends.loadFriends();
    void friends.loadFriends();
    answer(1, { friends: [user(2)] });
    await flush();
    answer(0, {}, 500);
    await flush();
    expect([deps.friendsList.value, deps.friendsPanelError.value]).toEqual([[user(2)], '']);
    answer(2, { friends: [user(3)] });
    await flush();
    expect(deps.friendsList.value).toEqual([user(3)]);
  });
});

describe('direct messages', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function setup(responder: Parameters<typeof fakeAuthFetch>[0]) {
    const api = fakeAuthFetch(responder);
    const deps = friendsDeps(api.authFetch);
    deps.friendsList.value = [user(2), user(3)];
    return { api, deps, friends: createFriendsController(deps) };
  }

  it('a history answer for a conversation the user has left is not shown; the flag follows the latest load', async () => {
    const gates = new Map<string, ReturnType<typeof deferred<Response>>>();
    const { deps, friends } = setup(({ path }) => {
      const g = deferred<Response>();
      gates.set(path, g);
      return g.promise;
    });
    void friends.openFriendChat(user(2));
    void friends.openFriendChat(user(3));
    gates.get('/api/dm/3/messages')!.resolve(jsonResponse(200, { messages: [dm(30, 3)] }));
    await flush();
    expect(deps.dmLoading.value).toBe(false);
    gates.get('/api/dm/2/messages')!.resolve(jsonResponse(200, { messages: [dm(20, 2)] }));
    await flush();
    expect(deps.dmMessages.value.map((m) => m.id)).toEqual([30]);
    expect(deps.dmLoading.value).toBe(false);

    void friends.openFriendChat(user(2));
    await friends.selectFriends();
    gates.get('/api/dm/2/messages')!.resolve(jsonResponse(500, { message: 'late failure' }));
    await flush();
    expect(deps.dmMessages.value).toEqual([]);
    expect(deps.dmError.value).toBe('');
    expect(deps.dmLoading.value).toBe(false);
  });

  it('a sent message answered after the user moved to another conversation is not appended there', async () => {
    const gate = deferred<Response>();
    const { deps, friends } = setup(({ path, init }) =>
      init?.method === 'POST' ? gate.promise : jsonResponse(200, { messages: path.includes('/3/') ? [dm(30, 3)] : [] }),
    );
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = 'olá';
    const sending = friends.sendDmMessage();
    await friends.openFriendChat(user(3));
    gate.resolve(jsonResponse(200, { message: dm(99, 1, { body: 'olá' }) }));
    await sending;
    expect(deps.dmMessages.value.map((m) => m.id)).toEqual([30]);
    expect(deps.dmDraft.value).toBe('');
  });

  it('text typed during a send survives its success, and a repeated submit sends once', async () => {
    const gate = deferred<Response>();
    const { api, deps, friends } = setup(({ init }) =>
      init?.method === 'POST' ? gate.promise : jsonResponse(200, { messages: [] }),
    );
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = '  primeira  ';
    const first = friends.sendDmMessage();
    void friends.sendDmMessage();
    const posts = () => api.calls.filter((c) => c.init?.method === 'POST');
    expect(posts()).toHaveLength(1);
    expect(JSON.parse(String(posts()[0].init!.body))).toEqual({ body: 'primeira' });

    deps.dmDraft.value = '  primeira  e mais';
    gate.resolve(jsonResponse(200, { message: dm(50, 1, { body: 'primeira' }) }));
    await first;
    expect(deps.dmDraft.value).toBe('  primeira  e mais');
    expect(deps.dmMessages.value.map((m) => m.id)).toEqual([50]);
  });

  it.each([
    ['service message', () => jsonResponse(403, { message: 'Não são amigos.' }), 'Não são amigos.'],
    ['no message', () => jsonResponse(500, {}), 'Falha ao enviar.'],
    ['a 503 page in HTML', () => new Response('<!DOCTYPE html><h1>503</h1>', { status: 503 }), 'Falha ao enviar.'],
    ['a cut-off answer', () => new Response('{"message":{"id":5,"bo', { status: 201 }), 'Falha ao enviar.'],
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch')), 'Falha ao enviar.'],
  ])('a failed send (%s) keeps the draft and shows the text', async (_name, answer, shown) => {
    const { deps, friends } = setup(({ init }) => (init?.method === 'POST' ? answer() : jsonResponse(200, { messages: [] })));
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = 'oi';
    await friends.sendDmMessage();
    expect(deps.dmDraft.value).toBe('oi');
    expect(deps.dmError.value).toBe(shown);
  });

  it('a sent message joins the tail card without regrouping; reopening regroups', async () => {
    let next = 60;
    const { deps, friends } = setup(({ init }) =>
      init?.method === 'POST' ? jsonResponse(200, { message: dm(next++, 1) }) : jsonResponse(200, { messages: [dm(1, 2), dm(2, 1)] }),
    );
    await friends.openFriendChat(user(2));
    const groups = friends.dmMessageGroups.value;
    const first = groups[0];
    deps.dmDraft.value = 'oi';
    await friends.sendDmMessage();
    deps.dmDraft.value = 'oi';
    await friends.sendDmMessage();
    expect(friends.dmMessageGroups.value).toBe(groups);
    expect(groups[0]).toBe(first);
    expect(groups.map((g) => g.messages.map((m) => m.id))).toEqual([[1], [2, 60, 61]]);
    await friends.openFriendChat(user(2));
    expect(friends.dmMessageGroups.value).not.toBe(groups);
    expect(friends.dmMessageGroups.value.map((g) => g.messages.map((m) => m.id))).toEqual([[1], [2]]);
  });

  it.each([
    ['a 503 page in HTML', () => new Response('<!DOCTYPE html><h1>503</h1>', { status: 503 })],
    ['a cut-off JSON body', () => new Response('{"messages":[{"id":1,', { status: 200 })],
    ['no connection', () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('a failed history load (%s) shows the fallback text', async (_name, answer) => {
    const { deps, friends } = setup(() => answer());
    await friends.openFriendChat(user(2));
    expect([deps.dmError.value, deps.dmLoading.value]).toEqual(['Falha ao carregar mensagens.', false]);
  });

  describe('a send whose answer was lost', () => {
    // A scripted service behind the real client: it stores each posted message, and answers the
    // first post as the case says.
    function lossyService(firstPost: 'never' | 'cut' | 'network-error' | 'refused', storesFirst: boolean) {
      const session = useSession();
      session.setSession({ userId: 1, token: 'acc' });
      const stored: ReturnType<typeof dm>[] = [dm(1, 2, { body: 'olá' })];
      let posts = 0;
      // `held`: reads answer with what they read, once the test releases them.
      const history = { down: false, held: null as Promise<void> | null };
      const fake = installFakeFetch((call) => {
        if (call.method === 'GET') {
          if (history.down) return 'network-error';
          const read = jsonResponse(200, { messages: stored });
          return history.held ? history.held.then(() => read) : read;
        }
        posts += 1;
        const body = (call.body as { body: string }).body;
        const message = dm(100 + posts, 1, { body });
        if (posts > 1 || storesFirst) stored.push(message);
        if (posts > 1) return jsonResponse(201, { message });
        if (firstPost === 'cut') return new Response(JSON.stringify({ message }).slice(0, 12), { status: 201 });
        if (firstPost === 'refused') return jsonResponse(403, { message: 'Não são amigos.' });
        return firstPost;
      });
      const { authFetch } = createApiClient({ apiBase: 'http://svc.test', emit: vi.fn() as never, servers: ref([]) });
      const deps = friendsDeps(authFetch);
      deps.friendsList.value = [user(2), user(3)];
      const friends = createFriendsController(deps);
      const postsSent = () => fake.calls.filter((c) => c.method === 'POST').length;
      const historyLoads = () => fake.calls.filter((c) => c.method === 'GET').length;
      return { deps, friends, postsSent, historyLoads, stored, session, history };
    }

    async function sendLost(t: ReturnType<typeof lossyService>, firstPost: string) {
      await t.friends.openFriendChat(user(2));
      vi.useFakeTimers();
      t.deps.dmDraft.value = ' olá ';
      const sending = t.friends.sendDmMessage();
      if (firstPost === 'never') await vi.advanceTimersByTimeAsync(SERVICE_CALL_TIMEOUT_MS);
      await sending;
      vi.useRealTimers();
      expect([t.deps.dmError.value, t.deps.dmDraft.value]).toEqual([firstPost === 'refused' ? 'Não são amigos.' : 'Falha ao enviar.', ' olá ']);
    }

    it.each(['never', 'cut', 'network-error'] as const)(
      'answer lost (%s) but stored: the retry reloads the conversation, shows the message and sends nothing',
      async (firstPost) => {
        const t = lossyService(firstPost, true);
        await sendLost(t, firstPost);
        await t.friends.sendDmMessage();
        expect(t.postsSent()).toBe(1);
        expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 101]);
        expect([t.deps.dmError.value, t.deps.dmDraft.value]).toEqual(['', '']);
        // The next send of the same text is a new message again.
        t.deps.dmDraft.value = 'olá';
        await t.friends.sendDmMessage();
        expect(t.postsSent()).toBe(2);
        t.session.clearSession();
      },
    );

    it.each(['never', 'network-error'] as const)('answer lost (%s) and not stored: the retry reloads, then sends once', async (firstPost) => {
      const t = lossyService(firstPost, false);
      await sendLost(t, firstPost);
      const loadsBefore = t.historyLoads();
      await t.friends.sendDmMessage();
      expect([t.historyLoads(), t.postsSent()]).toEqual([loadsBefore + 1, 2]);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 102]);
      expect(t.deps.dmDraft.value).toBe('');
      t.session.clearSession();
    });

    it.each([
      ['not stored: the retry sends it', false, 2, [1, 5, 102]],
      ['stored: the retry sends nothing', true, 1, [1, 5, 101]],
    ])('an own copy of the text shown before the lost send does not count; %s', async (_name, storesFirst, posts, shown) => {
      const t = lossyService('network-error', storesFirst);
      t.stored.push(dm(5, 1, { body: 'olá' }));
      await sendLost(t, 'network-error');
      t.deps.dmDraft.value = ' olá ';
      await t.friends.sendDmMessage();
      expect([t.postsSent(), t.deps.dmDraft.value]).toEqual([posts, '']);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual(shown);
      t.session.clearSession();
    });

    it('while the conversation cannot be reloaded the retry sends nothing and keeps the draft', async () => {
      const t = lossyService('never', true);
      await sendLost(t, 'never');
      t.history.down = true;
      await t.friends.sendDmMessage();
      expect([t.postsSent(), t.deps.dmError.value, t.deps.dmDraft.value]).toEqual([1, 'Falha ao enviar.', ' olá ']);
      t.history.down = false;
      await t.friends.sendDmMessage();
      expect([t.postsSent(), t.deps.dmDraft.value]).toEqual([1, '']);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 101]);
      t.session.clearSession();
    });

    it('a refusal is an answer: the retry sends at once without a reload', async () => {
      const t = lossyService('refused', false);
      await sendLost(t, 'refused');
      const loadsBefore = t.historyLoads();
      await t.friends.sendDmMessage();
      expect([t.historyLoads(), t.postsSent()]).toEqual([loadsBefore, 2]);
      t.session.clearSession();
    });

    it('once the conversation is reloaded and shown, the same text written again later is sent', async () => {
      const t = lossyService('never', true);
      await sendLost(t, 'never');
      await t.friends.openFriendChat(user(3));
      await t.friends.openFriendChat(user(2));
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 101]);
      t.deps.dmDraft.value = 'olá';
      await t.friends.sendDmMessage();
      expect([t.postsSent(), t.deps.dmDraft.value, t.deps.dmError.value]).toEqual([2, '', '']);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 101, 102]);
      t.session.clearSession();
    });

    it('a conversation whose history failed to load again: the retry sends again, an older own copy does not count', async () => {
      const t = lossyService('never', false);
      t.stored.push(dm(5, 1, { body: 'olá' }));
      await t.friends.openFriendChat(user(2));
      t.history.down = true;
      await sendLost(t, 'never');
      t.history.down = false;
      await t.friends.sendDmMessage();
      expect([t.postsSent(), t.deps.dmDraft.value, t.deps.dmError.value]).toEqual([2, '', '']);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([102]);
      t.session.clearSession();
    });

    it('a message sent while the retry reloads stays shown when the reload answers with what it read before it', async () => {
      const t = lossyService('never', true);
      await sendLost(t, 'never');
      const release = deferred<void>();
      t.history.held = release.promise;
      const retry = t.friends.sendDmMessage();
      await flush();
      t.history.held = null;
      t.deps.dmDraft.value = 'b';
      await t.friends.sendDmMessage();
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 102]);
      release.resolve();
      await retry;
      expect(t.stored.map((m) => m.id)).toEqual([1, 101, 102]);
      expect(t.deps.dmMessages.value.map((m) => m.id)).toEqual([1, 101, 102]);
      expect(cardRows(t.friends)).toEqual([1, 101, 102]);
      expect([t.postsSent(), t.deps.dmDraft.value, t.deps.dmError.value]).toEqual([2, '', '']);
      t.session.clearSession();
    });

    it('the same text lost in one conversation is sent to another without a check', async () => {
      const t = lossyService('never', true);
      await sendLost(t, 'never');
      await t.friends.openFriendChat(user(3));
      const loadsBefore = t.historyLoads();
      t.deps.dmDraft.value = 'olá';
      await t.friends.sendDmMessage();
      expect([t.historyLoads(), t.postsSent()]).toEqual([loadsBefore, 2]);
      t.session.clearSession();
    });
  });

  it('a send in flight blocks the same text in its own conversation only', async () => {
    const gates: ReturnType<typeof deferred<Response>>[] = [];
    const { api, deps, friends } = setup(({ init }) => {
      if (init?.method !== 'POST') return jsonResponse(200, { messages: [] });
      const g = deferred<Response>();
      gates.push(g);
      return g.promise;
    });
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = 'olá';
    void friends.sendDmMessage();
    await friends.openFriendChat(user(3));
    deps.dmDraft.value = 'olá';
    void friends.sendDmMessage();
    void friends.sendDmMessage();
    expect(api.calls.filter((c) => c.init?.method === 'POST').map((c) => c.path)).toEqual([
      '/api/dm/2/messages',
      '/api/dm/3/messages',
    ]);
  });

  it.each([
    ['read after the message was stored, answering before the send', true, true],
    ['read after the message was stored, answering after the send', true, false],
    ['read before the message was stored, answering before the send', false, true],
    ['read before the message was stored, answering after the send', false, false],
  ])('a reopened conversation %s shows the sent message once', async (_name, readAfterStore, readAnswersFirst) => {
    const post = deferred<Response>();
    const read = deferred<void>();
    const sent = dm(70, 1, { body: 'olá' });
    let opened = false;
    const { deps, friends } = setup(({ init }) => {
      if (init?.method === 'POST') return post.promise;
      if (!opened) return jsonResponse(200, { messages: [] });
      const answer = jsonResponse(200, { messages: readAfterStore ? [sent] : [] });
      return read.promise.then(() => answer);
    });
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = 'olá';
    const sending = friends.sendDmMessage();
    opened = true;
    const reopening = friends.openFriendChat(user(2));
    const answerPost = async () => {
      post.resolve(jsonResponse(201, { message: sent }));
      await sending;
    };
    const answerRead = async () => {
      read.resolve();
      await reopening;
    };
    for (const step of readAnswersFirst ? [answerRead, answerPost] : [answerPost, answerRead]) await step();
    expect(deps.dmMessages.value.map((m) => m.id)).toEqual([70]);
    expect(cardRows(friends)).toEqual([70]);
  });

  it('a blank draft sends nothing; a success without a message adds no row', async () => {
    const { api, deps, friends } = setup(({ init }) =>
      init?.method === 'POST' ? jsonResponse(200, {}) : jsonResponse(200, { messages: [] }),
    );
    await friends.openFriendChat(user(2));
    deps.dmDraft.value = '   ';
    await friends.sendDmMessage();
    expect(api.calls.filter((c) => c.init?.method === 'POST')).toHaveLength(0);
    deps.dmDraft.value = 'x';
    await friends.sendDmMessage();
    expect(deps.dmDraft.value).toBe('');
    expect(deps.dmMessages.value).toEqual([]);
  });

  it('the conversation closes when its friend leaves the friend list', () => {
    const { deps } = setup(() => jsonResponse(200, {}));
    deps.selectedChatFriendId.value = 2;
    deps.friendsRightMode.value = 'chat';
    deps.dmMessages.value = [dm(1, 2) as DirectMessage];
    deps.dmDraft.value = 'draft';
    deps.friendsList.value = [user(3)];
    onFriendsListChange(deps);
    expect(deps.friendsRightMode.value).toBe('none');
    expect(deps.selectedChatFriendId.value).toBeNull();
    expect(deps.dmMessages.value).toEqual([]);
    expect(deps.dmDraft.value).toBe('');
  });
});

describe('selectFriends', () => {
  it('leaves the call first only with disconnectVoice exactly true', async () => {
    const order: string[] = [];
    const deps = friendsDeps(async () => jsonResponse(200, {}));
    deps.leaveVoiceSession = async () => {
      order.push(`leave channels=${deps.channels.value.length}`);
    };
    deps.channels.value = [{ id: 1, name: 'v', kind: 'voice' }];
    deps.loadedServerIdForChannels.value = 4;
    deps.activeKey.value = 4;
    const friends = createFriendsController(deps);
    await friends.selectFriends({ disconnectVoice: 'yes' });
    expect(order).toEqual([]);
    expect(deps.loadedServerIdForChannels.value).toBe(4);
    await friends.selectFriends({ disconnectVoice: true });
    expect(order).toEqual(['leave channels=1']);
    expect(deps.channels.value).toEqual([]);
    expect(deps.loadedServerIdForChannels.value).toBeNull();
    expect(deps.activeKey.value).toBe('friends');
  });
});

describe('leaving the Friends view', () => {
  it('resets the pane and the conversation and closes an open search dialog', () => {
    const deps = friendsDeps(async () => jsonResponse(200, {}));
    const friends = createFriendsController(deps);
    friends.openFriendSearchModal();
    deps.friendSearchQuery.value = 'abc';
    deps.friendsRightMode.value = 'chat';
    deps.selectedChatFriendId.value = 2;
    deps.dmDraft.value = 'rascunho';
    deps.dmError.value = 'x';
    onLeaveFriendsView(deps, friends.closeFriendSearchModal);
    expect([deps.friendsRightMode.value, deps.selectedChatFriendId.value, deps.dmDraft.value, deps.dmError.value]).toEqual([
      'none', null, '', '',
    ]);
    expect([deps.friendSearchModalOpen.value, deps.friendSearchQuery.value]).toEqual([false, '']);
  });
});
