// Rules of the open text channel's message list.
import type { ChannelMessage } from '../core/apiTypes';
import { sameId, toId } from '../core/ids';

/**
 * A live message as it is appended to the open channel, or null when it does not belong: not a
 * message record, another channel than the open one, or an id already listed.
 */
export function liveMessageFor(
  payload: unknown,
  selectedTextChannelId: number | null,
  isListed: (id: number) => boolean,
): ChannelMessage | null {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return null;
  const message = payload as ChannelMessage;
  const id = toId(message.id);
  if (id === null || !sameId(message.channel_id, selectedTextChannelId)) return null;
  return isListed(id) ? null : message;
}
