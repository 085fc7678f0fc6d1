// Channel messages grouped into cards of consecutive messages by one author.
import { userDisplayName } from '../core/display';
import { groupMessages, type Group, type GroupingRule } from '../core/messageGrouping';
import type { ChannelMessage } from '../core/apiTypes';
import { sameId, toId } from '../core/ids';

export interface GroupedChannelMessage extends ChannelMessage {
  author_label: string;
  author_avatar_url: string | null;
  avatar_name_for_initial: string;
  showAuthor: boolean;
}

export type MessageGroup = Group<GroupedChannelMessage>;

export interface ChatAccount {
  userId: number;
  username: string;
  email: string;
}

/** "u:" and the author's id when it has one, else "e:" and the author's e-mail. */
export function messageAuthorKey(message: Pick<ChannelMessage, 'author_user_id' | 'author_email'>): string {
  const author = toId(message.author_user_id);
  if (author !== null) return `u:${author}`;
  return `e:${message.author_email ?? ''}`;
}

/** Whether the user wrote it; a message without an author id is nobody's own. */
export function isOwnChannelMessage(message: Pick<ChannelMessage, 'author_user_id'>, accountUserId: number): boolean {
  return sameId(message.author_user_id, accountUserId);
}

/** Cards by author key; the user's own messages are labelled "Tu". */
export function channelGroupingRule(account: ChatAccount): GroupingRule<ChannelMessage, GroupedChannelMessage> {
  return {
    keyOf: messageAuthorKey,
    joins: (previous, next) => messageAuthorKey(previous) === messageAuthorKey(next),
    entryOf(message, first) {
      const own = isOwnChannelMessage(message, account.userId);
      const display = userDisplayName({ username: message.author_username, email: message.author_email });
      return {
        ...message,
        author_label: own ? 'Tu' : display,
        author_avatar_url: message.author_avatar_url ?? null,
        avatar_name_for_initial: own ? account.username.trim() || account.email : display,
        showAuthor: first,
      };
    },
  };
}

export function buildChannelMessageGroups(messages: readonly ChannelMessage[], account: ChatAccount): MessageGroup[] {
  return groupMessages(messages, channelGroupingRule(account));
}
