// Consecutive messages of one author gathered into groups, built once or extended at the tail.

/** How the messages of one kind of conversation form groups. */
export interface GroupingRule<M, E extends M> {
  /** The key of the group that a message opens. */
  keyOf(message: M): string;
  /** Whether `next` joins the group whose last message is `previous`. */
  joins(previous: M, next: M): boolean;
  /** The grouped entry of a message; `first` when it opens its group. */
  entryOf(message: M, first: boolean): E;
}

/** One card: consecutive messages of one author. */
export interface Group<E> {
  key: string;
  messages: E[];
}

/** Makes the lists that groups are kept in; the view passes one whose pushes it can observe. */
export type ListFactory = <T>() => T[];

const plainList: ListFactory = () => [];

/**
 * Appends messages to the end of `groups` in place: each one joins the tail group or opens a new
 * one, so earlier groups are never touched.
 */
export function appendToGroups<M, E extends M>(
  groups: Group<E>[],
  added: Iterable<M>,
  rule: GroupingRule<M, E>,
  newList: ListFactory = plainList,
): void {
  let tail = groups.length ? groups[groups.length - 1] : null;
  for (const message of added) {
    const previous = tail ? tail.messages[tail.messages.length - 1] : undefined;
    if (!tail || previous === undefined || !rule.joins(previous, message)) {
      tail = { key: rule.keyOf(message), messages: newList<E>() };
      groups.push(tail);
    }
    tail.messages.push(rule.entryOf(message, tail.messages.length === 0));
  }
}

/** The groups of a whole list, in list order. */
export function groupMessages<M, E extends M>(
  messages: Iterable<M>,
  rule: GroupingRule<M, E>,
  newList: ListFactory = plainList,
): Group<E>[] {
  const groups = newList<Group<E>>();
  appendToGroups(groups, messages, rule, newList);
  return groups;
}
