// Rules of the open text channel's message list and the texts of the confirmation dialogs.
import type { Channel, ChannelMessage } from '../core/apiTypes';
import { isolatedName } from '../core/display';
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

/** The question asked before a channel is deleted. */
export function deleteChannelQuestion(channel: Pick<Channel, 'name' | 'kind'>): string {
  const kind = channel.kind === 'text' ? 'texto' : 'voz';
  return `Eliminar o canal de ${kind} "${isolatedName(channel.name)}"? Esta ação não pode ser desfeita.`;
}

/** The question asked before a server is deleted. */
export function deleteServerQuestion(name: string | null | undefined): string {
  const what = name ? `"${isolatedName(name)}"` : 'este servidor';
  return `Eliminar permanentemente o servidor ${what}? Todos os canais e mensagens serão apagados. Esta ação não pode ser desfeita.`;
}

/** A server name as it is sent: trimmed, every run of white space made one blank. */
export function normalizeServerName(draft: string): string {
  return draft.trim().replace(/\s+/g, ' ');
}
