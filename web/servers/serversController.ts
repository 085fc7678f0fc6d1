// Servers and channels controller. The signed-in shell creates it after the friends controller;
// this first form only keeps the selection and the settings flag consistent, nothing is fetched yet.
import type { Ref } from 'vue';
import type { ActiveKey } from '../core/shellState';
import type { ChannelMessage } from '../core/apiTypes';

export interface ServersControllerDeps {
  activeKey: Ref<ActiveKey>;
  messages: Ref<ChannelMessage[]>;
  messagesError: Ref<string>;
  selectedTextChannelId: Ref<number | null>;
  serverSettingsOpen: Ref<boolean>;
  createServerOpen: Ref<boolean>;
  [key: string]: unknown;
}

const nothing = async (..._args: unknown[]): Promise<void> => {};

export function createServersController(d: ServersControllerDeps) {
  return {
    loadServers: nothing as (options?: { silent?: boolean }) => Promise<void>,
    loadChannels: nothing,
    refreshChannelsInPlace: nothing,
    createChannelFromSettings: nothing,
    confirmDeleteChannel: nothing,
    deleteChannelRequest: nothing,
    async loadMessages(_channelId: number | null): Promise<void> {
      d.messagesError.value = '';
      d.messages.value = [];
    },
    async selectServer(id: number): Promise<void> {
      d.activeKey.value = id;
    },
    openCreateServerModal(): void {
      d.createServerOpen.value = true;
    },
    closeCreateServerModal(): void {
      d.createServerOpen.value = false;
    },
    submitCreateServer: nothing,
    selectTextChannel(id: number): void {
      d.selectedTextChannelId.value = id;
    },
    resetInviteSearch(): void {},
    openServerSettings: nothing,
    closeServerSettings(): void {
      d.serverSettingsOpen.value = false;
    },
    saveServerName: nothing,
    loadServerMembers: nothing,
    inviteServerMember: nothing,
    removeServerMember: nothing,
    updateMemberRole: nothing,
    confirmDeleteServer: nothing,
    deleteServerRequest: nothing,
    onServerIconFile: nothing,
    closeServerIconCropModal: nothing,
    onServerIconCropConfirm: nothing,
    removeServerIcon: nothing,
    runInviteUserSearch: nothing,
  };
}

export type ServersController = ReturnType<typeof createServersController>;
