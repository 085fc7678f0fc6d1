// Demo data for `--seed-demo`: accounts, one server with channels and history, a friendship.
import { readFile } from 'node:fs/promises';

/** Loads the seed file (accounts with their passwords live there, not in code) into the store. */
export async function seedDemo(store, file) {
  const seed = JSON.parse(await readFile(file, 'utf8'));
  const byEmail = new Map();
  const hashed = [];
  for (const a of seed.accounts ?? []) {
    const user = store.userByEmail(a.email.toLowerCase()) ?? store.createUser(a.email.toLowerCase());
    if (a.username) store.setUsername(user, a.username);
    // The costly hashes run side by side on the thread pool; the accounts keep their order.
    hashed.push(store.setPassword(user, a.password));
    byEmail.set(a.email.toLowerCase(), user);
  }
  await Promise.all(hashed);
  const id = (email) => byEmail.get(email.toLowerCase()).id;
  const accounts = [...byEmail.values()];
  if (seed.server && accounts.length > 0) {
    const owner = accounts[0];
    const server = store.createServer(owner.id, seed.server.name);
    for (const user of accounts.slice(1)) store.addMember(owner.id, server.id, user.email);
    for (const email of seed.server.moderators ?? []) store.setMemberRole(owner.id, server.id, id(email), 'moderator');
    const channelIds = new Map();
    for (const name of seed.server.textChannels ?? []) channelIds.set(name, store.createChannel(owner.id, server.id, 'text', name).id);
    for (const name of seed.server.voiceChannels ?? []) store.createChannel(owner.id, server.id, 'voice', name);
    for (const m of seed.server.history ?? []) store.postChannelMessage(id(m.from), channelIds.get(m.channel), m.body);
  }
  for (const [a, b] of seed.friends ?? []) {
    store.sendFriendRequest(id(a), id(b));
    store.sendFriendRequest(id(b), id(a));
  }
  for (const m of seed.directMessages ?? []) store.postDirectMessage(id(m.from), id(m.to), m.body);
  return (seed.accounts ?? []).map((a) => ({ email: a.email, password: a.password }));
}
