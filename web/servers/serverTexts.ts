// The questions asked before a channel or a server is deleted, and a server name as it is sent.
import type { Channel } from '../core/apiTypes';
import { isolatedName } from '../core/display';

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
