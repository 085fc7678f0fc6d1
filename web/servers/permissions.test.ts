// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { canDeleteServer, canManageServerSettings } from './permissions';

describe('server permissions', () => {
  it.each([
    ['no server', null, 1, false, false],
    ['owner role', { my_role: 'owner', owner_user_id: 9 }, 1, true, true],
    ['moderator role', { my_role: 'moderator', owner_user_id: 9 }, 1, true, false],
    ['member role, someone else owns it', { my_role: 'member', owner_user_id: 9 }, 1, false, false],
    ['member role, but the owner id is the user', { my_role: 'member', owner_user_id: 1 }, 1, true, true],
    ['owner id as text', { my_role: 'member', owner_user_id: '1' as never }, 1, true, true],
    ['no owner id', { my_role: 'member', owner_user_id: null }, 1, false, false],
    ['unknown role and no owner id', { my_role: 'admin', owner_user_id: null }, 1, false, false],
    ['owner id that is no number', { my_role: 'member', owner_user_id: 'x' as never }, Number.NaN, false, false],
  ])('%s', (_name, server, userId, manage, del) => {
    expect(canManageServerSettings(server, userId)).toBe(manage);
    expect(canDeleteServer(server, userId)).toBe(del);
  });
});
