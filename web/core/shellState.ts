// The signed-in shell's shared reactive state: one ref per key, handed by name to controllers and views.
import { computed, ref, shallowRef, type Ref, type ShallowRef } from 'vue';
import type { Socket } from 'socket.io-client';
import { userDisplayName } from './display';
import { sameId, toId } from './ids';
import type {
  Channel,
  ChannelMessage,
  DirectMessage,
  FriendRequest,
  Member,
  ScreenSharer,
  Server,
  UserSummary,
  VoicePeer,
} from './apiTypes';
import { canDeleteServer as canDeleteServerBy, canManageServerSettings as canManageServer } from '../servers/permissions';

export type ActiveKey = 'friends' | number;
export type FriendsRightMode = 'none' | 'sent' | 'received' | 'chat';
export type CloseBehavior = 'tray_minimize' | 'quit';
export type ChannelKind = 'text' | 'voice';
/** Channel id to the number of members in its call. */
export type VoiceOccupancy = Record<number, number>;

/** A mounted component instance reached through a template reference. */
export type ComponentRef = Record<string, unknown> | null;

export interface ShellState {
  serverWorkspaceRef: ShallowRef<ComponentRef>;
  isScreenSharing: Ref<boolean>;
  micMuted: Ref<boolean>;
  activeScreenSharers: Ref<ScreenSharer[]>;
  watchingScreenUserIds: Ref<number[]>;
  servers: Ref<Server[]>;
  loadError: Ref<string>;
  activeKey: Ref<ActiveKey>;
  channels: Ref<Channel[]>;
  loadedServerIdForChannels: Ref<number | null>;
  selectedTextChannelId: Ref<number | null>;
  selectedVoiceChannelId: Ref<number | null>;
  joinedVoiceChannelId: Ref<number | null>;
  voicePeers: Ref<VoicePeer[]>;
  voiceJoinError: Ref<string>;
  voiceChannelOccupancy: Ref<VoiceOccupancy>;
  messages: Ref<ChannelMessage[]>;
  draft: Ref<string>;
  messagesError: Ref<string>;
  socket: ShallowRef<Socket | null>;
  serverSettingsOpen: Ref<boolean>;
  serverSettingsNameDraft: Ref<string>;
  serverRenameBusy: Ref<boolean>;
  serverSettingsOwner: Ref<Member | null>;
  serverSettingsMembers: Ref<Member[]>;
  serverSettingsError: Ref<string>;
  inviteBusy: Ref<boolean>;
  inviteSearchQuery: Ref<string>;
  inviteSearchResults: Ref<UserSummary[]>;
  inviteSearchLoading: Ref<boolean>;
  inviteSearchTimerRef: Ref<ReturnType<typeof setTimeout> | null>;
  newChannelKind: Ref<ChannelKind>;
  newChannelName: Ref<string>;
  newChannelBusy: Ref<boolean>;
  createServerOpen: Ref<boolean>;
  createServerName: Ref<string>;
  createServerBusy: Ref<boolean>;
  createServerError: Ref<string>;
  friendSearchModalOpen: Ref<boolean>;
  friendSearchQuery: Ref<string>;
  friendSearchResults: Ref<UserSummary[]>;
  friendSearchLoading: Ref<boolean>;
  friendsList: Ref<UserSummary[]>;
  friendRequestsSent: Ref<FriendRequest[]>;
  friendRequestsReceived: Ref<FriendRequest[]>;
  friendsPanelError: Ref<string>;
  friendActionBusy: Ref<boolean>;
  friendSearchTimerRef: Ref<ReturnType<typeof setTimeout> | null>;
  friendsRightMode: Ref<FriendsRightMode>;
  selectedChatFriendId: Ref<number | null>;
  dmMessages: Ref<DirectMessage[]>;
  dmDraft: Ref<string>;
  dmLoading: Ref<boolean>;
  dmError: Ref<string>;
  mainHeaderRef: ShallowRef<ComponentRef>;
  accountMenuOpen: Ref<boolean>;
  profilePageOpen: Ref<boolean>;
  appSettingsOpen: Ref<boolean>;
  closeBehavior: Ref<CloseBehavior>;
  profileFormEmail: Ref<string>;
  profileFormUsername: Ref<string>;
  profileFormAvatarUrl: Ref<string>;
  profileFormError: Ref<string>;
  profileFormSaving: Ref<boolean>;
  profileAvatarUploading: Ref<boolean>;
  profileScreenRef: ShallowRef<ComponentRef>;
  avatarCropModalOpen: Ref<boolean>;
  avatarCropObjectUrl: Ref<string>;
  avatarUrlBust: Ref<number>;
  serverIconCropModalOpen: Ref<boolean>;
  serverIconCropObjectUrl: Ref<string>;
  serverIconUploading: Ref<boolean>;
  serverIconBust: Ref<number>;
}

/** Creates every shell-state key with its start value. */
export function createShellState(): ShellState {
  return {
    serverWorkspaceRef: shallowRef(null),
    isScreenSharing: ref(false),
    micMuted: ref(false),
    activeScreenSharers: ref([]),
    watchingScreenUserIds: ref([]),
    servers: ref([]),
    loadError: ref(''),
    activeKey: ref<ActiveKey>('friends'),
    channels: ref([]),
    loadedServerIdForChannels: ref(null),
    selectedTextChannelId: ref(null),
    selectedVoiceChannelId: ref(null),
    joinedVoiceChannelId: ref(null),
    voicePeers: ref([]),
    voiceJoinError: ref(''),
    voiceChannelOccupancy: ref({}),
    messages: ref([]),
    draft: ref(''),
    messagesError: ref(''),
    socket: shallowRef(null),
    serverSettingsOpen: ref(false),
    serverSettingsNameDraft: ref(''),
    serverRenameBusy: ref(false),
    serverSettingsOwner: ref(null),
    serverSettingsMembers: ref([]),
    serverSettingsError: ref(''),
    inviteBusy: ref(false),
    inviteSearchQuery: ref(''),
    inviteSearchResults: ref([]),
    inviteSearchLoading: ref(false),
    inviteSearchTimerRef: ref(null),
    newChannelKind: ref<ChannelKind>('text'),
    newChannelName: ref(''),
    newChannelBusy: ref(false),
    createServerOpen: ref(false),
    createServerName: ref(''),
    createServerBusy: ref(false),
    createServerError: ref(''),
    friendSearchModalOpen: ref(false),
    friendSearchQuery: ref(''),
    friendSearchResults: ref([]),
    friendSearchLoading: ref(false),
    friendsList: ref([]),
    friendRequestsSent: ref([]),
    friendRequestsReceived: ref([]),
    friendsPanelError: ref(''),
    friendActionBusy: ref(false),
    friendSearchTimerRef: ref(null),
    friendsRightMode: ref<FriendsRightMode>('none'),
    selectedChatFriendId: ref(null),
    dmMessages: ref([]),
    dmDraft: ref(''),
    dmLoading: ref(false),
    dmError: ref(''),
    mainHeaderRef: shallowRef(null),
    accountMenuOpen: ref(false),
    profilePageOpen: ref(false),
    appSettingsOpen: ref(false),
    closeBehavior: ref<CloseBehavior>('tray_minimize'),
    profileFormEmail: ref(''),
    profileFormUsername: ref(''),
    profileFormAvatarUrl: ref(''),
    profileFormError: ref(''),
    profileFormSaving: ref(false),
    profileAvatarUploading: ref(false),
    profileScreenRef: shallowRef(null),
    avatarCropModalOpen: ref(false),
    avatarCropObjectUrl: ref(''),
    avatarUrlBust: ref(0),
    serverIconCropModalOpen: ref(false),
    serverIconCropObjectUrl: ref(''),
    serverIconUploading: ref(false),
    serverIconBust: ref(0),
  };
}

/** What the derived values read of the session. */
export interface SessionView {
  email(): string | null | undefined;
  username(): string | null | undefined;
  userId(): unknown;
}

/** The shell's derived values; recomputed from the state and the session, assigned by nobody. */
export function createShellDerived(state: ShellState, session: SessionView) {
  const accountEmail = computed(() => session.email() ?? '');
  const accountUsername = computed(() => session.username() ?? '');
  const accountUserId = computed(() => toId(session.userId()) ?? 0);
  const accountDisplayName = computed(() => userDisplayName({ username: accountUsername.value, email: accountEmail.value }));
  const isFriends = computed(() => state.activeKey.value === 'friends');
  const selectedServerId = computed(() => (typeof state.activeKey.value === 'number' ? state.activeKey.value : null));
  const contextServerId = computed(() =>
    typeof state.activeKey.value === 'number' ? state.activeKey.value : state.loadedServerIdForChannels.value,
  );
  const textChannels = computed(() => state.channels.value.filter((c) => c.kind === 'text'));
  const voiceChannels = computed(() => state.channels.value.filter((c) => c.kind === 'voice'));
  const activeServer = computed(() =>
    contextServerId.value == null ? null : state.servers.value.find((s) => sameId(s.id, contextServerId.value)) ?? null,
  );
  const canManageServerSettings = computed(() => canManageServer(activeServer.value, accountUserId.value));
  const canDeleteServer = computed(() => canDeleteServerBy(activeServer.value, accountUserId.value));
  const selectedTextChannel = computed(
    () => textChannels.value.find((c) => sameId(c.id, state.selectedTextChannelId.value)) ?? null,
  );
  const joinedVoiceChannel = computed(
    () => voiceChannels.value.find((c) => sameId(c.id, state.joinedVoiceChannelId.value)) ?? null,
  );
  const otherScreenSharers = computed(() =>
    state.activeScreenSharers.value.filter((s) => !sameId(s.userId, accountUserId.value)),
  );
  const selectedChatFriend = computed(
    () => state.friendsList.value.find((f) => sameId(f.id, state.selectedChatFriendId.value)) ?? null,
  );
  const inviteSearchEligibleUsers = computed(() => {
    const members = state.serverSettingsMembers.value;
    return state.inviteSearchResults.value.filter(
      (u) => toId(u.id) !== null && !members.some((m) => sameId(m.id, u.id)) && !sameId(u.id, accountUserId.value),
    );
  });
  return {
    accountEmail,
    accountUsername,
    accountUserId,
    accountDisplayName,
    isFriends,
    selectedServerId,
    contextServerId,
    textChannels,
    voiceChannels,
    activeServer,
    canManageServerSettings,
    canDeleteServer,
    selectedTextChannel,
    joinedVoiceChannel,
    otherScreenSharers,
    selectedChatFriend,
    inviteSearchEligibleUsers,
  };
}

export type ShellDerived = ReturnType<typeof createShellDerived>;
