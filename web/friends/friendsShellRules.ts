// The shell's reactions that concern the Friends view: the search debounce, entering and leaving the
// view, and the friend list losing the open conversation's friend.
import type { Ref } from 'vue';
import type { DirectMessage, UserSummary } from '../core/apiTypes';
import { sameId } from '../core/ids';
import type { FriendsRightMode } from '../core/shellState';

export const SEARCH_DEBOUNCE_MS = 400;

export interface FriendSearchRefs {
  friendSearchModalOpen: Ref<boolean>;
  friendSearchQuery: Ref<string>;
  friendSearchResults: Ref<UserSummary[]>;
  friendSearchLoading: Ref<boolean>;
  friendSearchTimerRef: Ref<ReturnType<typeof setTimeout> | null>;
}

/** Runs on every change of the search text: waits 400 ms after the last change, needs 2 characters. */
export function onFriendSearchQueryChange(s: FriendSearchRefs, runFriendSearch: (query: string) => unknown): void {
  if (!s.friendSearchModalOpen.value) return;
  const text = s.friendSearchQuery.value.trim();
  if (s.friendSearchTimerRef.value !== null) clearTimeout(s.friendSearchTimerRef.value);
  s.friendSearchTimerRef.value = null;
  if (text.length < 2) {
    s.friendSearchResults.value = [];
    s.friendSearchLoading.value = false;
    return;
  }
  s.friendSearchLoading.value = true;
  s.friendSearchTimerRef.value = setTimeout(() => {
    s.friendSearchTimerRef.value = null;
    void runFriendSearch(text);
  }, SEARCH_DEBOUNCE_MS);
}

export interface ConversationRefs {
  friendsRightMode: Ref<FriendsRightMode>;
  selectedChatFriendId: Ref<number | null>;
  dmMessages: Ref<DirectMessage[]>;
  dmDraft: Ref<string>;
  dmError: Ref<string>;
}

/** A server was selected: the Friends pane resets and the search dialog closes. */
export function onLeaveFriendsView(
  s: ConversationRefs & { friendSearchModalOpen: Ref<boolean> },
  closeFriendSearchModal: () => void,
): void {
  s.friendsRightMode.value = 'none';
  s.selectedChatFriendId.value = null;
  s.dmMessages.value = [];
  s.dmDraft.value = '';
  s.dmError.value = '';
  if (s.friendSearchModalOpen.value) closeFriendSearchModal();
}

/** The friend list was replaced: a conversation whose friend is no longer listed closes. */
export function onFriendsListChange(s: ConversationRefs & { friendsList: Ref<UserSummary[]> }): void {
  const id = s.selectedChatFriendId.value;
  if (id == null) return;
  if (s.friendsList.value.some((f) => sameId(f.id, id))) return;
  s.selectedChatFriendId.value = null;
  s.friendsRightMode.value = 'none';
  s.dmMessages.value = [];
  s.dmDraft.value = '';
}
