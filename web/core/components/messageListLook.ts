// What tells the channel chat's and a conversation's message lists apart.
import type { Group } from '../messageGrouping';

/** The fields every grouped message carries for the list. */
export interface ListedMessage {
  id: number;
  body: string;
  created_at: string;
  avatar_name_for_initial: string;
  showAuthor: boolean;
}

export type ListedGroup = Group<ListedMessage>;

/** Settled once per list: the class names that tests and styles find, and which fields to show. */
export interface MessageListLook {
  cardClass: string;
  /** A row that opens its card: avatar, headline and body. */
  rowClass: string;
  /** A follow-up row: body and time on one line. */
  followRowClass: string;
  authorClass: string;
  bodyClass: string;
  timeClass: string;
  /** The entry field holding the author's label. */
  labelField: string;
  /** The entry field holding the author's user id, for the avatar. */
  avatarUserField: string;
  avatarCacheBust: number;
  runSize: number;
}
