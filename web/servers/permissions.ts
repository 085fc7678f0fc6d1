// Who may manage and who may delete a server, from the user's role and the server's owner.
import type { Server } from '../core/apiTypes';
import { sameId } from '../core/ids';

type ServerRights = Pick<Server, 'my_role' | 'owner_user_id'>;

function isOwnerById(server: ServerRights, accountUserId: unknown): boolean {
  return sameId(server.owner_user_id, accountUserId);
}

/** Owners and moderators manage; so does the user whose id is the server's owner id. */
export function canManageServerSettings(server: ServerRights | null | undefined, accountUserId: unknown): boolean {
  if (!server) return false;
  if (server.my_role === 'owner' || server.my_role === 'moderator') return true;
  return isOwnerById(server, accountUserId);
}

/** Only the owner (by role or by id) deletes the server and changes roles. */
export function canDeleteServer(server: ServerRights | null | undefined, accountUserId: unknown): boolean {
  if (!server) return false;
  if (server.my_role === 'owner') return true;
  return isOwnerById(server, accountUserId);
}
