// Direct messages grouped into cards of consecutive messages by one sender.
import { userDisplayName } from './displayName';
import { groupMessages, type Group, type GroupingRule } from '../core/messageGrouping';
import type { DirectMessage } from '../core/apiTypes';
import { sameId, toId } from '../core/ids';

export interface DmGroupEntry extends DirectMessage {
  author_display: string;
  author_avatar_url: string | null;
  avatar_name_for_initial: string;
  showAuthor: boolean;
}

export type DmMessageGroup = Group<DmGroupEntry>;

export interface DmAccount {
  userId: number;
  username: string;
  email: string;
}

/** Whether the user sent it; without a known user id, or a message without a sender, it is nobody's own. */
export function isDmFromMe(message: Pick<DirectMessage, 'from_user_id'>, accountUserId: number): boolean {
  return sameId(message.from_user_id, accountUserId);
}

/** "Tu" for the user's own message, else the author's display name. */
export function dmAuthorLabel(message: DirectMessage, accountUserId: number): string {
  if (isDmFromMe(message, accountUserId)) return 'Tu';
  return userDisplayName({ username: message.author_username, email: message.author_email });
}

/** Cards by sender id; a missing sender matches no other, so each of its messages stands alone. */
export function dmGroupingRule(account: DmAccount): GroupingRule<DirectMessage, DmGroupEntry> {
  return {
    keyOf: (message) => String(toId(message.from_user_id) ?? Number.NaN),
    joins: (previous, next) => sameId(previous.from_user_id, next.from_user_id),
    entryOf(message, first) {
      const mine = isDmFromMe(message, account.userId);
      return {
        ...message,
        author_display: dmAuthorLabel(message, account.userId),
        author_avatar_url: message.author_avatar_url ?? null,
        avatar_name_for_initial: mine
          ? account.username.trim() || account.email
          : userDisplayName({ username: message.author_username, email: message.author_email }),
        showAuthor: first,
      };
    },
  };
}

export function buildDmMessageGroups(messages: readonly DirectMessage[], account: DmAccount): DmMessageGroup[] {
  return groupMessages(messages, dmGroupingRule(account));
}
