// Friends, friend requests, the user search and one-to-one conversations, over the shell's shared state.
import { computed, toRaw, type Ref } from 'vue';
import { createRestApi, type AuthFetch } from '../core/api';
import { errorText, expectOk, isUnauthorized, LostAnswerError } from '../core/apiErrors';
import { sameId, toId } from '../core/ids';
import { createLoadOrder } from '../core/loadOrder';
import type { DirectMessage, FriendRequest, UserSummary } from '../core/apiTypes';
import type { ShellState } from '../core/shellState';
import { liveMessageGroups } from '../core/liveMessageGroups';
import { dmAuthorLabel, dmGroupingRule, isDmFromMe } from './dmGroups';

type ReadRef<T> = Readonly<Ref<T>>;

/** The shell-state keys the controller reads and writes, plus the account and the calls it needs. */
export interface FriendsControllerDeps
  extends Pick<
    ShellState,
    | 'activeKey'
    | 'channels'
    | 'loadedServerIdForChannels'
    | 'selectedTextChannelId'
    | 'selectedVoiceChannelId'
    | 'messages'
    | 'friendsRightMode'
    | 'selectedChatFriendId'
    | 'dmMessages'
    | 'dmDraft'
    | 'dmError'
    | 'dmLoading'
    | 'friendSearchModalOpen'
    | 'friendSearchQuery'
    | 'friendSearchResults'
    | 'friendSearchLoading'
    | 'friendsList'
    | 'friendRequestsSent'
    | 'friendRequestsReceived'
    | 'friendsPanelError'
    | 'friendActionBusy'
    | 'friendSearchTimerRef'
  > {
  accountUserId: ReadRef<number>;
  accountUsername: ReadRef<string>;
  accountEmail: ReadRef<string>;
  authFetch: AuthFetch;
  leaveVoiceSession: () => Promise<unknown>;
}

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** The conversation as shown when a send went out: the list and how many messages it held. */
interface ShownAtSend {
  list: readonly DirectMessage[];
  length: number;
}

/** A history read in flight and the messages that sends to its conversation stored meanwhile. */
interface HistoryRead {
  friendId: number;
  storedSince: DirectMessage[];
}

export function createFriendsController(d: FriendsControllerDeps) {
  const api = createRestApi(d.authFetch);
  // Tags of the latest search and the latest history load: an answer that is not the latest, or that
  // belongs to a dialog or conversation no longer shown, is dropped.
  let searchSeq = 0;
  let dmLoadSeq = 0;
  // The friend list's and the request lists' loads: an action that changed a list supersedes the
  // loads sent before its answer, so the reload that follows is the one shown.
  const friendsLoads = createLoadOrder();
  const requestsLoads = createLoadOrder();
  // Sends in flight, by conversation and text, so that a repeated submit does not send twice.
  const sendsInFlight = new Set<string>();
  // Sends whose answer was lost, by conversation and text: the service may have stored them. Each
  // keeps the list shown when it went out and its length then (lists are only replaced or appended
  // to), so that a copy stored by it can be told apart in the reloaded conversation without reading
  // the conversation on every send. Once the conversation is shown again, its outcome is on screen
  // and the same text sent later is a new message.
  const unconfirmedSends = new Map<string, ShownAtSend>();
  // History reads in flight, each with the messages that sends stored while it was out: its answer
  // may have been read before them, and showing it must not drop them.
  const historyReads = new Set<HistoryRead>();
  const sendKey = (friendId: number, text: string) => `${friendId}\u0000${text}`;
  // The friend whose history is on screen as the service answered it. While none is (loading or
  // failed), a lost answer cannot be checked later and the retry sends again: a second copy rather
  // than a lost message.
  let historyShownFor: number | null = null;

  function setPanelError(err: unknown): void {
    if (!isUnauthorized(err)) d.friendsPanelError.value = errorText(err);
  }

  function isOpenChat(friendId: number): boolean {
    return d.friendsRightMode.value === 'chat' && sameId(d.selectedChatFriendId.value, friendId);
  }

  async function selectFriends(options?: { disconnectVoice?: unknown }): Promise<void> {
    if (options?.disconnectVoice === true) {
      await d.leaveVoiceSession();
      d.channels.value = [];
      d.loadedServerIdForChannels.value = null;
    }
    d.activeKey.value = 'friends';
    d.selectedTextChannelId.value = null;
    d.selectedVoiceChannelId.value = null;
    d.messages.value = [];
    d.friendsRightMode.value = 'none';
    d.selectedChatFriendId.value = null;
    d.dmMessages.value = [];
    d.dmDraft.value = '';
    d.dmError.value = '';
  }

  function syncFriendsRightModeAfterRequests(): void {
    const mode = d.friendsRightMode.value;
    if (
      (mode === 'sent' && d.friendRequestsSent.value.length === 0) ||
      (mode === 'received' && d.friendRequestsReceived.value.length === 0)
    ) {
      d.friendsRightMode.value = 'none';
    }
  }

  function openSentRequestsTab(): void {
    d.friendsRightMode.value = 'sent';
    d.selectedChatFriendId.value = null;
  }

  function openReceivedRequestsTab(): void {
    d.friendsRightMode.value = 'received';
    d.selectedChatFriendId.value = null;
  }

  async function openFriendChat(friend: UserSummary): Promise<void> {
    d.selectedChatFriendId.value = friend.id;
    d.friendsRightMode.value = 'chat';
    await loadDmMessages(friend.id);
  }

  /**
   * Fetches a conversation's history; messages that sends to it stored while the read was out and
   * that its answer lacks are appended, since the service stored them after the read.
   */
  async function readHistory(friendId: number, fallback: string): Promise<DirectMessage[]> {
    const read: HistoryRead = { friendId, storedSince: [] };
    historyReads.add(read);
    try {
      const body = await expectOk(api.dmMessages(friendId), fallback);
      const list = listOf<DirectMessage>(body.messages);
      if (!read.storedSince.length) return list;
      const ids = new Set(list.map((m) => toId(m.id)));
      const missing = read.storedSince.filter((m) => {
        const id = toId(m.id);
        return id === null || !ids.has(id);
      });
      return [...list, ...missing];
    } finally {
      historyReads.delete(read);
    }
  }

  /** Shows a conversation's history as the service answered it. */
  function showHistory(friendId: number, list: DirectMessage[]): void {
    d.dmMessages.value = list;
    historyShownFor = friendId;
    const prefix = sendKey(friendId, '');
    for (const key of unconfirmedSends.keys()) if (key.startsWith(prefix)) unconfirmedSends.delete(key);
  }

  async function loadDmMessages(friendId: number): Promise<void> {
    const seq = ++dmLoadSeq;
    const current = () => seq === dmLoadSeq && isOpenChat(friendId);
    d.dmLoading.value = true;
    d.dmError.value = '';
    d.dmMessages.value = [];
    historyShownFor = null;
    try {
      const list = await readHistory(friendId, 'Falha ao carregar mensagens.');
      if (current()) showHistory(friendId, list);
    } catch (err) {
      if (current() && !isUnauthorized(err)) d.dmError.value = errorText(err);
    } finally {
      if (seq === dmLoadSeq) d.dmLoading.value = false;
    }
  }

  /** Ids of the user's own messages of this text in the open conversation. */
  function ownCopies(list: DirectMessage[], text: string): Set<number> {
    const ids = new Set<number>();
    for (const m of list) {
      const id = toId(m.id);
      if (id !== null && isDmFromMe(m, d.accountUserId.value) && String(m.body ?? '').trim() === text) ids.add(id);
    }
    return ids;
  }

  /**
   * Before a text whose last send lost its answer goes out again: reloads the conversation and
   * shows it; true when it holds a copy that was not shown before that send (it was stored).
   */
  async function storedWhileUnanswered(friendId: number, text: string, before: ShownAtSend): Promise<boolean> {
    const seq = dmLoadSeq;
    const list = await readHistory(friendId, 'Falha ao enviar.');
    if (seq === dmLoadSeq && isOpenChat(friendId)) showHistory(friendId, list);
    const known = ownCopies(before.list.slice(0, before.length), text);
    return [...ownCopies(list, text)].some((id) => !known.has(id));
  }

  async function sendDmMessage(): Promise<void> {
    const friendId = d.selectedChatFriendId.value;
    const draftAtSend = d.dmDraft.value;
    const text = draftAtSend.trim();
    if (friendId == null || !text) return;
    const key = sendKey(friendId, text);
    if (sendsInFlight.has(key)) return;
    sendsInFlight.add(key);
    d.dmError.value = '';
    // Only the text that was sent is cleared; what the user typed meanwhile stays.
    const clearSentDraft = () => {
      if (d.dmDraft.value === draftAtSend) d.dmDraft.value = '';
    };
    try {
      const unconfirmed = unconfirmedSends.get(key);
      if (unconfirmed) {
        const stored = await storedWhileUnanswered(friendId, text, unconfirmed);
        unconfirmedSends.delete(key);
        if (stored) {
          clearSentDraft();
          return;
        }
      }
      let shown: ShownAtSend | null = null;
      if (isOpenChat(friendId) && sameId(historyShownFor, friendId)) {
        const list = toRaw(d.dmMessages.value);
        shown = { list, length: list.length };
      }
      let body: Record<string, unknown>;
      try {
        body = await expectOk(api.sendDm(friendId, text), 'Falha ao enviar.');
      } catch (err) {
        if (shown && err instanceof LostAnswerError) unconfirmedSends.set(key, shown);
        throw err;
      }
      clearSentDraft();
      const message = body.message as DirectMessage | undefined;
      if (message && typeof message === 'object') {
        for (const read of historyReads) if (sameId(read.friendId, friendId)) read.storedSince.push(message);
        if (isOpenChat(friendId) && !dmChat.hasId(toId(message.id))) d.dmMessages.value.push(message);
      }
    } catch (err) {
      if (isOpenChat(friendId) && !isUnauthorized(err)) d.dmError.value = errorText(err);
    } finally {
      sendsInFlight.delete(key);
    }
  }

  const dmChat = liveMessageGroups(
    d.dmMessages,
    computed(() =>
      dmGroupingRule({ userId: d.accountUserId.value, username: d.accountUsername.value, email: d.accountEmail.value }),
    ),
  );
  const dmMessageGroups = dmChat.groups;

  async function loadFriends(): Promise<void> {
    d.friendsPanelError.value = '';
    const tag = friendsLoads.issue();
    try {
      const body = await expectOk(api.listFriends(), 'Falha ao carregar amigos.');
      if (friendsLoads.take(tag)) d.friendsList.value = listOf<UserSummary>(body.friends);
    } catch (err) {
      if (friendsLoads.live(tag)) setPanelError(err);
    }
  }

  async function loadFriendRequests(): Promise<void> {
    const tag = requestsLoads.issue();
    try {
      const body = await expectOk(api.friendRequests(), 'Falha ao carregar pedidos.');
      if (!requestsLoads.take(tag)) return;
      d.friendRequestsSent.value = listOf<FriendRequest>(body.sent);
      d.friendRequestsReceived.value = listOf<FriendRequest>(body.received);
    } catch (err) {
      if (requestsLoads.live(tag)) setPanelError(err);
    }
  }

  async function refreshFriendsPanel(): Promise<void> {
    await Promise.allSettled([loadFriends(), loadFriendRequests()]);
  }

  async function fetchUsersSearch(query: string): Promise<UserSummary[]> {
    const body = await expectOk(api.searchUsers(query), 'Pesquisa falhou.');
    return listOf<UserSummary>(body.users);
  }

  async function runFriendSearch(query: string): Promise<void> {
    const seq = ++searchSeq;
    d.friendSearchLoading.value = true;
    let results: UserSummary[];
    try {
      results = await fetchUsersSearch(query);
    } catch {
      results = [];
    }
    // A later search, a changed query or a closed dialog owns the results and the flag now.
    if (seq !== searchSeq) return;
    if (!d.friendSearchModalOpen.value || d.friendSearchQuery.value.trim() !== query) return;
    d.friendSearchResults.value = results;
    d.friendSearchLoading.value = false;
  }

  /** Runs one friend action under the shared busy flag; a call while another runs does nothing. */
  async function friendAction(work: () => Promise<void>): Promise<void> {
    if (d.friendActionBusy.value) return;
    d.friendActionBusy.value = true;
    d.friendsPanelError.value = '';
    try {
      await work();
    } catch (err) {
      setPanelError(err);
    } finally {
      d.friendActionBusy.value = false;
    }
  }

  function addFriendUser(userId: number): Promise<void> {
    return friendAction(async () => {
      const body = await expectOk(api.sendFriendRequest(userId), 'Não foi possível enviar o pedido.');
      requestsLoads.supersede();
      if (body.acceptedIncoming === true) {
        friendsLoads.supersede();
        await refreshFriendsPanel();
      } else {
        await loadFriendRequests();
      }
      closeFriendSearchModal();
    });
  }

  function cancelSentFriendRequest(requestId: number): Promise<void> {
    return friendAction(async () => {
      await expectOk(api.deleteFriendRequest(requestId), 'Não foi possível cancelar.');
      requestsLoads.supersede();
      await loadFriendRequests();
      syncFriendsRightModeAfterRequests();
      const query = d.friendSearchQuery.value.trim();
      if (d.friendSearchModalOpen.value && query.length >= 2) await runFriendSearch(query);
    });
  }

  function acceptIncomingFriendRequest(requestId: number): Promise<void> {
    return friendAction(async () => {
      await expectOk(api.acceptFriendRequest(requestId), 'Não foi possível aceitar.');
      requestsLoads.supersede();
      friendsLoads.supersede();
      await refreshFriendsPanel();
      syncFriendsRightModeAfterRequests();
    });
  }

  function rejectIncomingFriendRequest(requestId: number): Promise<void> {
    return friendAction(async () => {
      await expectOk(api.deleteFriendRequest(requestId), 'Não foi possível recusar.');
      requestsLoads.supersede();
      await loadFriendRequests();
      syncFriendsRightModeAfterRequests();
    });
  }

  function openFriendSearchModal(): void {
    d.friendsPanelError.value = '';
    d.friendSearchModalOpen.value = true;
    void loadFriendRequests();
  }

  function closeFriendSearchModal(): void {
    d.friendSearchModalOpen.value = false;
    if (d.friendSearchTimerRef.value !== null) clearTimeout(d.friendSearchTimerRef.value);
    d.friendSearchTimerRef.value = null;
    d.friendSearchQuery.value = '';
    d.friendSearchResults.value = [];
    d.friendSearchLoading.value = false;
    d.friendsPanelError.value = '';
  }

  return {
    selectFriends,
    syncFriendsRightModeAfterRequests,
    openSentRequestsTab,
    openReceivedRequestsTab,
    openFriendChat,
    loadDmMessages,
    sendDmMessage,
    isDmFromMe: (message: DirectMessage) => isDmFromMe(message, d.accountUserId.value),
    dmAuthorLabel: (message: DirectMessage) => dmAuthorLabel(message, d.accountUserId.value),
    dmMessageGroups,
    loadFriends,
    loadFriendRequests,
    refreshFriendsPanel,
    fetchUsersSearch,
    runFriendSearch,
    addFriendUser,
    cancelSentFriendRequest,
    acceptIncomingFriendRequest,
    rejectIncomingFriendRequest,
    openFriendSearchModal,
    closeFriendSearchModal,
  };
}

export type FriendsController = ReturnType<typeof createFriendsController>;
