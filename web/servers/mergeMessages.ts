// Merging a freshly loaded channel history into the messages already shown.
import type { ChannelMessage } from '../core/apiTypes';
import { toId } from '../core/ids';

/**
 * The shown list and a history answer as one list: every message of either exactly once, by
 * id, in the order the service stored them (ids rise as messages are stored). Where both hold
 * a message the history's copy is kept. A message without an integer id cannot be matched and
 * is left out.
 */
export function mergeMessagesById(current: readonly ChannelMessage[], history: readonly ChannelMessage[]): ChannelMessage[] {
  const byId = new Map<number, ChannelMessage>();
  for (const list of [current, history]) {
    for (const message of list) {
      const id = message && typeof message === 'object' ? toId(message.id) : null;
      if (id !== null) byId.set(id, message);
    }
  }
  return [...byId.entries()].sort(([a], [b]) => a - b).map(([, message]) => message);
}
