// Servers, channels, the channel chat and the server settings, over the shell's shared state.
import { computed, shallowRef, type Ref } from 'vue';
import { createRestApi, type AuthFetch } from '../core/api';
import { errorText, expectOk, isUnauthorized } from '../core/apiErrors';
import { isPositiveId, sameId, toId } from '../core/ids';
import { createLoadOrder } from '../core/loadOrder';
import type { Channel, ChannelMessage, Member, OwnerRecord, Server, UserSummary } from '../core/apiTypes';
import type { ShellState } from '../core/shellState';
import { liveMessageGroups } from '../core/liveMessageGroups';
import { liveMessageFor } from './channelChat';
import { deleteChannelQuestion, deleteServerQuestion, normalizeServerName } from './serverTexts';
import { channelGroupingRule } from './messageGroups';
import { mergeMessagesById } from './mergeMessages';
import { createSendWatch, type SentMessage } from './sendWatch';

type ReadRef<T> = Readonly<Ref<T>>;

/** Period of the silent server-list refresh. */
export const serverListPollMs = 10000;
/** The chat's error line when the history cannot be loaded. */
const HISTORY_FAILED = 'Failed to load messages.';
/** Quiet time after the last change of the member search before it is sent. */
export const inviteSearchDebounceMs = 400;

/** The shell-state keys the controller reads and writes, plus the derived values and the calls it needs. */
export interface ServersControllerDeps
  extends Pick<
    ShellState,
    | 'servers'
    | 'activeKey'
    | 'loadError'
    | 'channels'
    | 'loadedServerIdForChannels'
    | 'selectedTextChannelId'
    | 'selectedVoiceChannelId'
    | 'messages'
    | 'messagesError'
    | 'draft'
    | 'socket'
    | 'serverSettingsOpen'
    | 'serverSettingsNameDraft'
    | 'serverRenameBusy'
    | 'serverSettingsMembers'
    | 'serverSettingsError'
    | 'inviteBusy'
    | 'inviteSearchQuery'
    | 'inviteSearchResults'
    | 'inviteSearchLoading'
    | 'newChannelKind'
    | 'newChannelName'
    | 'newChannelBusy'
    | 'createServerOpen'
    | 'createServerName'
    | 'createServerBusy'
    | 'createServerError'
    | 'serverIconCropModalOpen'
    | 'serverIconCropObjectUrl'
    | 'serverIconUploading'
    | 'serverIconBust'
    | 'serverWorkspaceRef'
    | 'joinedVoiceChannelId'
    | 'voiceChannelOccupancy'
    | 'inviteSearchTimerRef'
  > {
  authFetch: AuthFetch;
  patchServerInList: (serverId: number, patch: Partial<Server>) => void;
  accountUserId: ReadRef<number>;
  accountUsername: ReadRef<string>;
  accountEmail: ReadRef<string>;
  selectedServerId: ReadRef<number | null>;
  contextServerId: ReadRef<number | null>;
  activeServer: ReadRef<Server | null>;
  canManageServerSettings: ReadRef<boolean>;
  canDeleteServer: ReadRef<boolean>;
  serverSettingsOwner: Ref<Member | OwnerRecord | null>;
  leaveVoiceSession: () => Promise<unknown>;
  requestVoiceOccupancySnapshot: (serverId: unknown) => unknown;
  selectFriends: (options?: { disconnectVoice?: boolean }) => Promise<unknown>;
  /** The platform's confirmation dialog. */
  confirm?: (text: string) => boolean;
}

type Body = Record<string, unknown>;

const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const recordOf = (value: unknown): Body | null =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Body) : null;
const MEMBER_ROLES = ['member', 'moderator'];

export function createServersController(d: ServersControllerDeps) {
  const api = createRestApi(d.authFetch);
  const confirmDialog = d.confirm ?? ((text: string) => window.confirm(text));

  // Sequence tags. An answer is applied only while its request is still the latest of its kind:
  // a slow answer never overwrites a newer list, channel set, history, member list or search.
  // A server-list answer is stale once a newer list is shown, or this client changed an entry
  // (rename, icon) after the request went out.
  const listLoads = createLoadOrder();
  let channelLoad = 0;
  // History loads of the open channel: opening a channel makes every earlier load stale; a reload
  // after a reconnect does once its answer is shown.
  const historyLoads = createLoadOrder();
  // The channel whose history the list holds; while it loads or after it failed, none.
  let historyShownFor: number | null = null;
  let membersLoad = 0;
  let membersServerId: number | null = null;
  let searchRun = 0;
  // Which load put the text now in the channel panel's error line: a load that succeeds clears its own.
  const loadErrorBy = shallowRef<{ load: 'list' | 'channels'; text: string } | null>(null);

  const failText = (err: unknown): string | null => (isUnauthorized(err) ? null : errorText(err));
  function setSettingsError(err: unknown): void {
    const text = failText(err);
    if (text !== null) d.serverSettingsError.value = text;
  }
  function setLoadError(err: unknown, load?: 'list' | 'channels'): void {
    const text = failText(err);
    if (text === null) return;
    d.loadError.value = text;
    loadErrorBy.value = load ? { load, text } : null;
  }
  /** A load of this kind succeeded: the error line it left, if still shown, goes. */
  function clearLoadErrorOf(load: 'list' | 'channels'): void {
    const by = loadErrorBy.value;
    if (by?.load !== load) return;
    if (d.loadError.value === by.text) d.loadError.value = '';
    loadErrorBy.value = null;
  }
  /** The server list's error line while it is shown: also shown where the channel panel is not. */
  const serverListError = computed(() => {
    const by = loadErrorBy.value;
    return by?.load === 'list' && d.loadError.value === by.text ? by.text : '';
  });
  function patchServer(serverId: number, patch: Partial<Server>): void {
    d.patchServerInList(serverId, patch);
    listLoads.supersede();
  }

  // ---- server list

  async function loadServers(options?: { silent?: boolean }): Promise<void> {
    const silent = options?.silent === true;
    if (!silent) d.loadError.value = '';
    const tag = listLoads.issue();
    try {
      const body = await expectOk<Body>(api.listServers(), 'Failed to load servers.');
      if (!listLoads.take(tag)) return;
      // A list that loads clears the line an earlier list load left, silent refreshes included.
      clearLoadErrorOf('list');
      d.servers.value = listOf<Server>(body.servers);
      const key = d.activeKey.value;
      if (typeof key === 'number' && !d.servers.value.some((s) => sameId(s.id, key))) {
        await d.selectFriends({ disconnectVoice: true });
      }
    } catch (err) {
      if (!silent && listLoads.live(tag)) setLoadError(err, 'list');
    }
  }

  // ---- channels

  async function loadChannels(serverId: unknown): Promise<void> {
    const id = toId(serverId);
    if (id === null) return;
    if (d.loadedServerIdForChannels.value === id && d.channels.value.length > 0) {
      d.requestVoiceOccupancySnapshot(id);
      return;
    }
    const tag = ++channelLoad;
    const current = () => tag === channelLoad && d.activeKey.value === id;
    await d.leaveVoiceSession();
    if (!current()) return;
    d.channels.value = [];
    d.loadedServerIdForChannels.value = null;
    d.voiceChannelOccupancy.value = {};
    d.selectedTextChannelId.value = null;
    d.selectedVoiceChannelId.value = null;
    d.messages.value = [];
    let body: Body;
    try {
      body = await expectOk<Body>(api.listChannels(id), 'Failed to load channels.');
    } catch (err) {
      if (current()) throw err;
      return;
    }
    if (!current()) return;
    const list = listOf<Channel>(body.channels);
    d.channels.value = list;
    d.loadedServerIdForChannels.value = id;
    clearLoadErrorOf('channels');
    const firstText = list.find((c) => c.kind === 'text');
    if (firstText) d.selectedTextChannelId.value = firstText.id;
    d.requestVoiceOccupancySnapshot(id);
  }

  async function refreshChannelsInPlace(serverId: unknown): Promise<void> {
    const id = toId(serverId);
    if (id === null || !sameId(id, d.contextServerId.value)) return;
    const tag = channelLoad;
    const current = () => tag === channelLoad && sameId(id, d.contextServerId.value);
    let body: Body;
    try {
      body = await expectOk<Body>(api.listChannels(id), 'Não foi possível atualizar os canais.');
    } catch (err) {
      if (current()) setLoadError(err, 'channels');
      throw err;
    }
    if (!current()) return;
    const list = listOf<Channel>(body.channels);
    d.channels.value = list;
    clearLoadErrorOf('channels');
    const texts = list.filter((c) => c.kind === 'text');
    const voices = list.filter((c) => c.kind === 'voice');
    const selected = d.selectedTextChannelId.value;
    if (selected !== null && !texts.some((c) => sameId(c.id, selected))) {
      d.selectedTextChannelId.value = texts[0]?.id ?? null;
    }
    const joined = d.joinedVoiceChannelId.value;
    const clicked = d.selectedVoiceChannelId.value;
    const gone = (v: number | null) => v !== null && !voices.some((c) => sameId(c.id, v));
    if (gone(joined) || gone(clicked)) await d.leaveVoiceSession();
    d.requestVoiceOccupancySnapshot(id);
  }

  async function createChannelFromSettings(): Promise<void> {
    const serverId = d.selectedServerId.value;
    const name = d.newChannelName.value.trim();
    const kind = d.newChannelKind.value;
    if (serverId === null || !name) return;
    d.newChannelBusy.value = true;
    d.serverSettingsError.value = '';
    try {
      await expectOk(api.createChannel(serverId, kind, name), 'Não foi possível criar o canal.');
      d.newChannelName.value = '';
      await refreshChannelsInPlace(serverId);
    } catch (err) {
      setSettingsError(err);
    } finally {
      d.newChannelBusy.value = false;
    }
  }

  async function confirmDeleteChannel(channel: Channel): Promise<void> {
    if (!d.canManageServerSettings.value || d.selectedServerId.value === null || !channel) return;
    if (confirmDialog(deleteChannelQuestion(channel))) await deleteChannelRequest(channel);
  }

  async function deleteChannelRequest(channel: Channel): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null || !channel) return;
    d.loadError.value = '';
    try {
      await expectOk(api.deleteChannel(serverId, channel.id), 'Não foi possível eliminar o canal.');
    } catch (err) {
      setLoadError(err);
      return;
    }
    // A failed refresh shows its own line.
    await refreshChannelsInPlace(serverId).catch(() => undefined);
  }

  // ---- channel chat

  async function loadMessages(channelId: number | null): Promise<void> {
    historyLoads.supersede();
    const tag = historyLoads.issue();
    historyShownFor = null;
    d.messagesError.value = '';
    d.messages.value = [];
    if (channelId === null || channelId === undefined) return;
    try {
      const body = await expectOk<Body>(api.channelMessages(channelId), HISTORY_FAILED);
      if (!historyLoads.take(tag)) return;
      const history = listOf<ChannelMessage>(body.messages);
      // Live messages that came in while the history loaded stay.
      d.messages.value = d.messages.value.length ? mergeMessagesById(d.messages.value, history) : history;
      d.messagesError.value = '';
      historyShownFor = channelId;
      // A send whose echo was missed (it went out before a reconnect re-joined) is found here.
      for (const message of history) if (message && typeof message === 'object') settleSend(message, 'history');
    } catch (err) {
      const text = failText(err);
      if (historyLoads.live(tag) && text !== null) d.messagesError.value = text;
    }
  }

  /**
   * After the realtime connection came back and re-joined the open channel: loads its history
   * again and merges it into the list, so that messages sent while it was down show.
   */
  async function reloadOpenChannelHistory(): Promise<void> {
    const channelId = d.selectedTextChannelId.value;
    if (channelId === null || channelId === undefined) return;
    const tag = historyLoads.issue();
    const current = () => historyLoads.live(tag) && d.selectedTextChannelId.value === channelId;
    try {
      const body = await expectOk<Body>(api.channelMessages(channelId), HISTORY_FAILED);
      if (!current() || !historyLoads.take(tag)) return;
      const history = listOf<ChannelMessage>(body.messages);
      // A message sent while the connection was down came back with no echo: the reload finds it.
      const fresh = history.filter((m) => m && typeof m === 'object' && !channelChat.hasId(toId(m.id)));
      d.messages.value = mergeMessagesById(d.messages.value, history);
      d.messagesError.value = '';
      historyShownFor = channelId;
      for (const message of fresh) settleSend(message, 'history');
    } catch (err) {
      const text = failText(err);
      if (current() && text !== null) d.messagesError.value = text;
    }
  }

  /**
   * Follows a change of the open text channel: leaves the old one, joins the new one, then loads
   * its history. Joined first, a message stored while the history loads (the user's own included,
   * sent on the same connection after the join) arrives live, and the merge by id shows it once.
   */
  async function onTextChannelSelectionChange(next: number | null, prev: number | null): Promise<void> {
    const socket = d.socket.value;
    if (prev !== null && prev !== undefined) socket?.emit('leave-channel', { channelId: prev });
    if (next !== null && next !== undefined) socket?.emit('join-channel', { channelId: next });
    await loadMessages(next);
  }

  /**
   * A `new-message` event: settles the user's own send it echoes, in whichever channel; appended
   * when it belongs to the open channel and is not listed yet.
   */
  function onNewMessage(payload: unknown): void {
    if (payload && typeof payload === 'object') settleSend(payload as ChannelMessage, 'live');
    const message = liveMessageFor(payload, d.selectedTextChannelId.value, channelChat.hasId);
    if (message) d.messages.value.push(message);
  }

  // Sent messages that never came back, shown with their text in the chat of their channel.
  const unsent = shallowRef<SentMessage[]>([]);
  // Reported messages whose text went back into the composer.
  const givenBack = new WeakSet<SentMessage>();
  const sendWatch = createSendWatch({
    onLost(sent) {
      if (sameId(d.selectedTextChannelId.value, sent.channelId) && d.draft.value.trim() === '') {
        d.draft.value = sent.body;
        givenBack.add(sent);
      }
      unsent.value = sendWatch.lost();
    },
    onLateEcho(sent) {
      // It was stored after all: its text given back must not be sent a second time.
      if (givenBack.has(sent) && sameId(d.selectedTextChannelId.value, sent.channelId) && d.draft.value.trim() === sent.body) {
        d.draft.value = '';
      }
      unsent.value = sendWatch.lost();
    },
  });
  const unsentTexts = computed(() =>
    unsent.value.filter((m) => sameId(m.channelId, d.selectedTextChannelId.value)).map((m) => m.body),
  );

  function newestListedId(): number {
    let newest = 0;
    for (const m of d.messages.value) newest = Math.max(newest, toId(m?.id) ?? 0);
    return newest;
  }

  function settleSend(message: ChannelMessage, from: 'live' | 'history'): void {
    if (sendWatch.echoed(message, d.accountUserId.value, from)) unsent.value = sendWatch.lost();
  }

  // Connect listeners of sends queued while down, with the socket each waits on.
  const connectWaits = new Map<() => void, NonNullable<typeof d.socket.value>>();

  /** Stops the sent messages' bounds and their connect listeners: the shell is gone. */
  function disposeSendWatch(): void {
    sendWatch.dispose();
    for (const [onConnect, socket] of connectWaits) socket.off?.('connect', onConnect);
    connectWaits.clear();
  }

  function sendChannelMessage(): void {
    const body = d.draft.value.trim();
    const channelId = d.selectedTextChannelId.value;
    const socket = d.socket.value;
    if (!body || channelId === null || !socket) return;
    socket.emit('send-message', { channelId, body });
    d.draft.value = '';
    // A send made while the connection is down waits in its queue; its bound starts at the connect.
    const connected = socket.connected !== false;
    // Until the channel's history is shown its newest id is unknown: only the live echo settles it.
    const afterId = sameId(historyShownFor, channelId) ? newestListedId() : null;
    // The composer's text went out: no report of that text holds it there any more.
    for (const m of sendWatch.lost()) if (sameId(m.channelId, channelId) && m.body === body) givenBack.delete(m);
    sendWatch.sent(channelId, body, { started: connected, afterId });
    if (!connected) {
      const onConnect = () => {
        connectWaits.delete(onConnect);
        sendWatch.connected();
      };
      connectWaits.set(onConnect, socket);
      socket.once?.('connect', onConnect);
    }
    unsent.value = sendWatch.lost();
  }

  const channelChat = liveMessageGroups(
    d.messages,
    computed(() =>
      channelGroupingRule({ userId: d.accountUserId.value, username: d.accountUsername.value, email: d.accountEmail.value }),
    ),
  );
  const channelMessageGroups = channelChat.groups;

  // ---- selection and server creation

  async function selectServer(serverId: number): Promise<void> {
    d.activeKey.value = serverId;
    try {
      await loadChannels(serverId);
    } catch (err) {
      setLoadError(err, 'channels');
    }
  }

  function openCreateServerModal(): void {
    d.createServerError.value = '';
    d.createServerName.value = '';
    d.createServerOpen.value = true;
  }

  function closeCreateServerModal(): void {
    d.createServerOpen.value = false;
    d.createServerError.value = '';
    d.createServerName.value = '';
  }

  async function submitCreateServer(): Promise<void> {
    const name = d.createServerName.value.trim();
    if (!name) return;
    d.createServerBusy.value = true;
    d.createServerError.value = '';
    try {
      const body = await expectOk<Body>(api.createServer(name), 'Não foi possível criar o servidor.');
      closeCreateServerModal();
      await loadServers();
      const id = toId(recordOf(body.server)?.id);
      if (id !== null) await selectServer(id);
    } catch (err) {
      const text = failText(err);
      if (text !== null) d.createServerError.value = text;
    } finally {
      d.createServerBusy.value = false;
    }
  }

  function selectTextChannel(channelId: number): void {
    closeServerSettings();
    d.selectedTextChannelId.value = channelId;
    d.selectedVoiceChannelId.value = null;
  }

  // ---- settings

  function resetInviteSearch(): void {
    if (d.inviteSearchTimerRef.value !== null) clearTimeout(d.inviteSearchTimerRef.value);
    d.inviteSearchTimerRef.value = null;
    searchRun++;
    d.inviteSearchQuery.value = '';
    d.inviteSearchResults.value = [];
    d.inviteSearchLoading.value = false;
  }

  async function openServerSettings(): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    d.serverSettingsNameDraft.value = d.activeServer.value?.name ?? '';
    if (membersServerId !== serverId) {
      // Another server's owner and members are never shown, not even until the answer arrives.
      d.serverSettingsOwner.value = null;
      d.serverSettingsMembers.value = [];
      membersServerId = null;
    }
    d.serverSettingsOpen.value = true;
    await loadServerMembers();
  }

  function closeServerSettings(): void {
    d.serverSettingsOpen.value = false;
    d.serverSettingsError.value = '';
    d.serverSettingsNameDraft.value = '';
    d.newChannelName.value = '';
    d.newChannelKind.value = 'text';
  }

  async function saveServerName(): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null || !d.canManageServerSettings.value) return;
    const name = normalizeServerName(d.serverSettingsNameDraft.value);
    if (!name || name.length > 80) {
      d.serverSettingsError.value = 'Indica um nome entre 1 e 80 caracteres.';
      return;
    }
    if (name === d.activeServer.value?.name) return;
    d.serverRenameBusy.value = true;
    d.serverSettingsError.value = '';
    try {
      const body = await expectOk<Body>(api.renameServer(serverId, name), 'Não foi possível alterar o nome.');
      const answered = recordOf(body.server)?.name;
      const newName = answered !== undefined && answered !== null ? String(answered) : name;
      patchServer(serverId, { name: newName });
      d.serverSettingsNameDraft.value = newName;
    } catch (err) {
      setSettingsError(err);
    } finally {
      d.serverRenameBusy.value = false;
    }
  }

  async function loadServerMembers(): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    const tag = ++membersLoad;
    const current = () => tag === membersLoad && d.selectedServerId.value === serverId;
    d.serverSettingsError.value = '';
    try {
      const body = await expectOk<Body>(api.listMembers(serverId), 'Não foi possível carregar membros.');
      if (!current()) return;
      d.serverSettingsOwner.value = (recordOf(body.owner) as OwnerRecord | null) ?? null;
      d.serverSettingsMembers.value = listOf<Member>(body.members);
      membersServerId = serverId;
    } catch (err) {
      if (current()) setSettingsError(err);
    }
  }

  async function inviteServerMember(email: unknown): Promise<void> {
    const serverId = d.selectedServerId.value;
    const address = typeof email === 'string' ? email.trim() : '';
    if (serverId === null || !address) return;
    d.inviteBusy.value = true;
    d.serverSettingsError.value = '';
    try {
      const body = await expectOk<Body>(api.addMember(serverId, address), 'Não foi possível adicionar.');
      if (d.selectedServerId.value === serverId) {
        const member = recordOf(body.member) as Member | null;
        if (member) {
          if (!d.serverSettingsMembers.value.some((m) => sameId(m.id, member.id))) {
            d.serverSettingsMembers.value = [...d.serverSettingsMembers.value, member];
          }
        } else {
          await loadServerMembers();
        }
      }
      resetInviteSearch();
    } catch (err) {
      setSettingsError(err);
    } finally {
      d.inviteBusy.value = false;
    }
  }

  async function removeServerMember(userId: unknown): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    try {
      await expectOk(api.removeMember(serverId, userId as number), 'Não foi possível remover.');
      d.serverSettingsMembers.value = d.serverSettingsMembers.value.filter((m) => !sameId(m.id, userId));
    } catch (err) {
      setSettingsError(err);
    }
  }

  async function updateMemberRole(member: unknown, role: unknown): Promise<void> {
    const target = recordOf(member) as Member | null;
    if (!target || typeof role !== 'string' || !MEMBER_ROLES.includes(role) || role === target.role) return;
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    try {
      const body = await expectOk<Body>(
        api.updateMemberRole(serverId, target.id, role as Member['role']),
        'Não foi possível atualizar a função.',
      );
      const answered = recordOf(body.member)?.role;
      const stored = (typeof answered === 'string' && answered ? answered : role) as Member['role'];
      d.serverSettingsMembers.value = d.serverSettingsMembers.value.map((m) =>
        sameId(m.id, target.id) ? { ...m, role: stored } : m,
      );
      await loadServers({ silent: true });
    } catch (err) {
      setSettingsError(err);
    }
  }

  async function confirmDeleteServer(): Promise<void> {
    if (!d.canDeleteServer.value || d.selectedServerId.value === null) return;
    if (confirmDialog(deleteServerQuestion(d.activeServer.value?.name))) await deleteServerRequest();
  }

  async function deleteServerRequest(): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    try {
      await expectOk(api.deleteServer(serverId), 'Não foi possível eliminar o servidor.');
      closeServerSettings();
      await d.selectFriends({ disconnectVoice: true });
      await loadServers();
    } catch (err) {
      setSettingsError(err);
    }
  }

  // ---- server icon

  function releaseIconUrl(): void {
    if (d.serverIconCropObjectUrl.value) URL.revokeObjectURL(d.serverIconCropObjectUrl.value);
    d.serverIconCropObjectUrl.value = '';
  }

  function clearIconField(): void {
    const clear = d.serverWorkspaceRef.value?.clearServerIconFile;
    if (typeof clear === 'function') (clear as () => void)();
  }

  function onServerIconFile(event: Event): void {
    const input = event?.target as HTMLInputElement | null;
    const file = input?.files?.[0];
    if (!file) return;
    if (!file.type.startsWith('image/')) {
      d.serverSettingsError.value = 'Escolhe um ficheiro de imagem.';
      if (input) input.value = '';
      return;
    }
    d.serverSettingsError.value = '';
    releaseIconUrl();
    d.serverIconCropObjectUrl.value = URL.createObjectURL(file);
    d.serverIconCropModalOpen.value = true;
  }

  function closeServerIconCropModal(): void {
    d.serverIconCropModalOpen.value = false;
    releaseIconUrl();
    clearIconField();
  }

  async function onServerIconCropConfirm(image: Blob): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    d.serverIconUploading.value = true;
    try {
      const body = await expectOk<Body>(api.uploadServerIcon(serverId, image), 'Falha no envio da imagem.');
      const url = recordOf(body.server)?.icon_url;
      const iconUrl = typeof url === 'string' && url.trim() ? url.trim() : null;
      patchServer(serverId, { icon_url: iconUrl });
      d.serverIconBust.value = Date.now();
      closeServerIconCropModal();
    } catch (err) {
      setSettingsError(err);
    } finally {
      d.serverIconUploading.value = false;
    }
  }

  async function removeServerIcon(): Promise<void> {
    const serverId = d.selectedServerId.value;
    if (serverId === null) return;
    d.serverSettingsError.value = '';
    d.serverIconUploading.value = true;
    try {
      await expectOk(api.deleteServerIcon(serverId), 'Não foi possível remover a imagem.');
      patchServer(serverId, { icon_url: null });
      d.serverIconBust.value = Date.now();
    } catch (err) {
      setSettingsError(err);
    } finally {
      d.serverIconUploading.value = false;
    }
  }

  // ---- member search

  /** Follows a change of the member search field while the settings are open: debounced search. */
  function onInviteSearchQueryChange(): void {
    if (!d.serverSettingsOpen.value) return;
    const query = d.inviteSearchQuery.value.trim();
    if (d.inviteSearchTimerRef.value !== null) clearTimeout(d.inviteSearchTimerRef.value);
    d.inviteSearchTimerRef.value = null;
    if (query.length < 2) {
      searchRun++;
      d.inviteSearchResults.value = [];
      d.inviteSearchLoading.value = false;
      return;
    }
    d.inviteSearchLoading.value = true;
    d.inviteSearchTimerRef.value = setTimeout(() => {
      d.inviteSearchTimerRef.value = null;
      void runInviteUserSearch(query);
    }, inviteSearchDebounceMs);
  }

  async function runInviteUserSearch(query: string): Promise<void> {
    const tag = ++searchRun;
    // Only the answer to the latest search of the text still in the field is shown; while a new wait
    // is pending, even for the same text, that wait owns the results and the searching state.
    const current = () =>
      tag === searchRun && d.inviteSearchTimerRef.value === null && d.inviteSearchQuery.value.trim() === query;
    d.inviteSearchLoading.value = true;
    try {
      const body = await expectOk<Body>(api.searchUsers(query, 'all'), '');
      if (current()) d.inviteSearchResults.value = listOf<UserSummary>(body.users);
    } catch {
      if (current()) d.inviteSearchResults.value = [];
    } finally {
      if (current()) d.inviteSearchLoading.value = false;
    }
  }

  return {
    loadServers,
    loadChannels,
    refreshChannelsInPlace,
    createChannelFromSettings,
    confirmDeleteChannel,
    deleteChannelRequest,
    loadMessages,
    selectServer,
    openCreateServerModal,
    closeCreateServerModal,
    submitCreateServer,
    selectTextChannel,
    resetInviteSearch,
    openServerSettings,
    closeServerSettings,
    saveServerName,
    loadServerMembers,
    inviteServerMember,
    removeServerMember,
    updateMemberRole,
    confirmDeleteServer,
    deleteServerRequest,
    onServerIconFile,
    closeServerIconCropModal,
    onServerIconCropConfirm,
    removeServerIcon,
    runInviteUserSearch,
    // Reactions of the shell and the realtime routing.
    onTextChannelSelectionChange,
    onInviteSearchQueryChange,
    onNewMessage,
    reloadOpenChannelHistory,
    sendChannelMessage,
    disposeSendWatch,
    channelMessageGroups,
    unsentTexts,
    serverListError,
  };
}

export type ServersController = ReturnType<typeof createServersController>;
