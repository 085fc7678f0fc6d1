// In-memory data of the service and the rules that guard it. Survives listener restarts.
import { hashPassword, newCode, newToken, openWith, sameText, sealFor, tokenDigest, verifyPassword } from './credentials.js';
import { badRequest, conflict, forbidden, notFound, unauthorized } from './http.js';
import { hasHiddenCharacter, tidyName, usernameKeys } from './names.js';

const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const CODE_LIFETIME_MS = 10 * 60 * 1000;
const CODE_ATTEMPTS = 5;
const REFRESH_LIFETIME_MS = 30 * 24 * 3600 * 1000;
// A renewal whose answer is lost leaves the client with the token it sent, so that token opens the
// same new pair again for this long (longer than the client's 15 s bound on one renewal), until
// the new pair is used.
export const REFRESH_RETRY_MS = 30_000;
export const MESSAGE_MAX = 2000;
const NAME_MAX = 80;
const USERNAME_MIN = 2;
const USERNAME_MAX = 32;
const PASSWORD_MIN = 6;
const PASSWORD_MAX = 256;

export const profileImagePath = (userId) => `/storage/img/profile/${userId}.webp`;
export const serverImagePath = (serverId) => `/storage/img/server/${serverId}.webp`;

/** Lower-cased, trimmed e-mail address, or throws 400. */
export function normalizeEmail(value) {
  const email = typeof value === 'string' ? value.trim().toLowerCase() : '';
  if (!email || email.length > 254 || !EMAIL_RE.test(email)) throw badRequest('Indica um email válido.');
  return email;
}

/** Trimmed message body of 1 to 2000 characters, or throws 400. */
export function checkBody(value) {
  const body = typeof value === 'string' ? value.trim() : '';
  if (body.length < 1 || body.length > MESSAGE_MAX) {
    throw badRequest(`A mensagem deve ter entre 1 e ${MESSAGE_MAX} caracteres.`);
  }
  return body;
}

function checkName(value, what) {
  const name = typeof value === 'string' ? tidyName(value) : '';
  if (name.length < 1 || name.length > NAME_MAX) throw badRequest(`Indica um nome ${what} entre 1 e ${NAME_MAX} caracteres.`);
  return name;
}

const pairKey = (a, b) => (a < b ? `${a}:${b}` : `${b}:${a}`);

/** `now` answers the time in ms (the clock of token and code lifetimes; tests hand in their own). */
export function createStore({ tokenLifetimeSec = 900, onCode = () => {}, onSessionEnded = () => {}, now = Date.now } = {}) {
  const ids = { user: 0, session: 0, server: 0, channel: 0, message: 0, request: 0, dm: 0 };
  const next = (kind) => ++ids[kind];

  const users = new Map(); // id -> user
  const usersByEmail = new Map(); // email -> id
  const codes = new Map(); // email -> {code, expiresAt, attempts}
  const lastCodes = new Map(); // email -> code (read by the test controls)
  // id -> {id, userId, refreshDigest, refreshExpiresAt, retry}; retry: null or the last rotation,
  // {digest (of the rotated token), until, accessDigest (of the new access token), sealed (the new
  // pair, sealed for the rotated token)}
  const sessions = new Map();
  const refreshIndex = new Map(); // refresh digest (current and rotated) -> session id
  const accessTokens = new Map(); // digest -> {userId, sessionId, expiresAt}
  const servers = new Map(); // id -> {id, name, ownerId, icon}
  const members = new Map(); // server id -> Map(user id -> role)
  const channels = new Map(); // id -> {id, serverId, name, kind}
  const channelMessages = new Map(); // channel id -> [message]
  const friendships = new Set(); // pair keys
  const friendRequests = new Map(); // id -> {id, fromId, toId, createdAt}
  const directMessages = new Map(); // pair key -> [message]

  const settings = { tokenLifetimeSec };

  // ---- users and records

  function getUser(id) {
    const user = users.get(id);
    if (!user) throw notFound('Utilizador não encontrado.');
    return user;
  }

  function createUser(email) {
    const user = { id: next('user'), email, username: '', passwordHash: null, avatar: null, createdAt: new Date().toISOString() };
    users.set(user.id, user);
    usersByEmail.set(email, user.id);
    return user;
  }

  const userByEmail = (email) => users.get(usersByEmail.get(email)) ?? null;
  const avatarUrl = (user) => (user.avatar ? profileImagePath(user.id) : null);
  const summary = (user) => ({ id: user.id, email: user.email, username: user.username });
  const account = (user) => ({ id: user.id, email: user.email, username: user.username, avatar_url: avatarUrl(user) });

  // ---- sign-in

  function issueTokens(user, sessionId = null) {
    let session = sessionId ? sessions.get(sessionId) : null;
    if (!session) {
      session = { id: next('session'), userId: user.id, refreshDigest: null, refreshExpiresAt: 0, retry: null };
      sessions.set(session.id, session);
    }
    if (session.refreshDigest) refreshIndex.delete(session.refreshDigest);
    const refreshToken = newToken();
    session.refreshDigest = tokenDigest(refreshToken);
    session.refreshExpiresAt = now() + REFRESH_LIFETIME_MS;
    refreshIndex.set(session.refreshDigest, session.id);
    const token = newToken();
    accessTokens.set(tokenDigest(token), {
      userId: user.id,
      sessionId: session.id,
      expiresAt: now() + settings.tokenLifetimeSec * 1000,
    });
    return authAnswer(user, token, refreshToken);
  }

  function authAnswer(user, token, refreshToken) {
    return {
      token,
      refreshToken,
      email: user.email,
      userId: user.id,
      username: user.username,
      avatarUrl: avatarUrl(user) ?? '',
      needsUsername: !user.username,
    };
  }

  async function loginWithPassword(emailValue, password) {
    if (typeof emailValue !== 'string' || typeof password !== 'string' || !emailValue.trim() || !password) {
      throw badRequest('Indica o email e a password.');
    }
    const user = userByEmail(emailValue.trim().toLowerCase());
    // The same answer for an unknown address, an account without password and a wrong password.
    const ok = user?.passwordHash ? await verifyPassword(password, user.passwordHash) : false;
    if (!ok) throw unauthorized('Email ou password incorretos.');
    return issueTokens(user);
  }

  function requestCode(emailValue) {
    const email = normalizeEmail(emailValue);
    const code = newCode();
    codes.set(email, { code, expiresAt: now() + CODE_LIFETIME_MS, attempts: 0 });
    lastCodes.set(email, code);
    onCode(email, code);
    return { ok: true };
  }

  function verifyCode(emailValue, codeValue) {
    const email = normalizeEmail(emailValue);
    const code = typeof codeValue === 'string' ? codeValue.trim() : '';
    const entry = codes.get(email);
    if (!entry || entry.expiresAt < now()) {
      codes.delete(email);
      throw unauthorized('Código inválido ou expirado.');
    }
    if (!code || !sameText(code, entry.code)) {
      entry.attempts += 1;
      if (entry.attempts >= CODE_ATTEMPTS) codes.delete(email);
      throw unauthorized('Código inválido ou expirado.');
    }
    codes.delete(email);
    const user = userByEmail(email) ?? createUser(email);
    return issueTokens(user);
  }

  function forgetRetry(session) {
    if (!session.retry) return;
    refreshIndex.delete(session.retry.digest);
    session.retry = null;
  }

  /**
   * The session of a refresh token, {session, rotated}: its current token, or the token its last
   * renewal rotated while the retry window runs; null otherwise.
   */
  function sessionOfRefresh(refreshToken) {
    if (typeof refreshToken !== 'string' || !refreshToken) return null;
    const digest = tokenDigest(refreshToken);
    const session = sessions.get(refreshIndex.get(digest));
    if (!session) return null;
    if (session.refreshDigest === digest) return { session, rotated: false };
    if (session.retry?.digest === digest) {
      if (now() < session.retry.until) return { session, rotated: true };
      forgetRetry(session);
    }
    return null;
  }

  function refresh(refreshToken) {
    const found = sessionOfRefresh(refreshToken);
    const session = found?.session;
    const user = session ? users.get(session.userId) : null;
    if (!user || session.refreshExpiresAt < now()) throw unauthorized('Sessão inválida.');
    if (found.rotated) {
      const pair = JSON.parse(openWith(refreshToken, session.retry.sealed));
      return authAnswer(user, pair.token, pair.refreshToken);
    }
    forgetRetry(session);
    const answer = issueTokens(user, session.id);
    const digest = tokenDigest(refreshToken);
    session.retry = {
      digest,
      until: now() + REFRESH_RETRY_MS,
      accessDigest: tokenDigest(answer.token),
      // Only the holder of the rotated token can read the pair again; the service keeps no token in clear.
      sealed: sealFor(refreshToken, JSON.stringify({ token: answer.token, refreshToken: answer.refreshToken })),
    };
    refreshIndex.set(digest, session.id);
    return answer;
  }

  /** Ends a sign-in: its refresh token and every access token of it stop working, and its end is announced. */
  function endSession(sessionId) {
    const session = sessions.get(sessionId);
    if (!session) return;
    forgetRetry(session);
    refreshIndex.delete(session.refreshDigest);
    sessions.delete(sessionId);
    for (const [key, entry] of accessTokens) if (entry.sessionId === sessionId) accessTokens.delete(key);
    onSessionEnded(sessionId);
  }

  /** Ends the session of a refresh token (its current one, or the one just rotated within the retry window). */
  function logout(refreshToken) {
    const found = sessionOfRefresh(refreshToken);
    if (found) endSession(found.session.id);
    return { ok: true };
  }

  /** {user, sessionId} of a valid access token, or null. */
  function authenticateSession(token) {
    if (typeof token !== 'string' || !token) return null;
    const digest = tokenDigest(token);
    const entry = accessTokens.get(digest);
    if (!entry) return null;
    if (entry.expiresAt <= now()) {
      accessTokens.delete(digest);
      return null;
    }
    const user = users.get(entry.userId);
    if (!user) return null;
    // The new pair is in use: the token it replaced opens nothing any more.
    const session = sessions.get(entry.sessionId);
    if (session?.retry?.accessDigest === digest) forgetRetry(session);
    return { user, sessionId: entry.sessionId };
  }

  /** The user of a valid access token, or null. */
  const authenticate = (token) => authenticateSession(token)?.user ?? null;

  function expireAccessTokens(userId = null) {
    let count = 0;
    for (const [key, entry] of accessTokens) {
      if (userId === null || entry.userId === userId) {
        accessTokens.delete(key);
        count += 1;
      }
    }
    return count;
  }

  // ---- account

  async function setPassword(user, password) {
    if (typeof password !== 'string' || password.length < PASSWORD_MIN) {
      throw badRequest(`A password deve ter pelo menos ${PASSWORD_MIN} caracteres.`);
    }
    if (password.length > PASSWORD_MAX) throw badRequest('A password é demasiado longa.');
    user.passwordHash = await hashPassword(password);
    return { ok: true };
  }

  function setUsername(user, value) {
    const text = typeof value === 'string' ? value.trim() : '';
    const username = tidyName(text);
    if (username.length < USERNAME_MIN || username.length > USERNAME_MAX) {
      throw badRequest(`O nome de utilizador deve ter entre ${USERNAME_MIN} e ${USERNAME_MAX} caracteres.`);
    }
    // Looked for before the blanks are joined: white space includes a few hidden characters.
    if (hasHiddenCharacter(text)) throw badRequest('O nome de utilizador não pode ter caracteres invisíveis ou de controlo.');
    // Two names read as one when they share any of their keys, each compared with its own kind.
    const keys = usernameKeys(username);
    for (const other of users.values()) {
      if (other.id === user.id || !other.username) continue;
      if (usernameKeys(other.username).some((key, i) => key === keys[i])) {
        throw conflict('Esse nome de utilizador já está a ser usado.');
      }
    }
    user.username = username;
    return account(user);
  }

  function searchUsers(user, qValue, scope) {
    const q = typeof qValue === 'string' ? qValue.trim().toLowerCase() : '';
    if (q.length < 2) return [];
    const found = [];
    for (const other of users.values()) {
      if (scope !== 'all' && other.id === user.id) continue;
      if (other.email.includes(q) || other.username.toLowerCase().includes(q)) found.push(summary(other));
      if (found.length >= 20) break;
    }
    return found;
  }

  // ---- servers, channels, members

  function serverRecord(server, userId) {
    return {
      id: server.id,
      name: server.name,
      icon_url: server.icon ? serverImagePath(server.id) : null,
      my_role: members.get(server.id)?.get(userId) ?? 'member',
      owner_user_id: server.ownerId,
    };
  }

  const roleOf = (serverId, userId) => members.get(serverId)?.get(userId) ?? null;
  const isMember = (serverId, userId) => roleOf(serverId, userId) !== null;

  /** The server when the user is a member of it; 404 otherwise, so non-members learn nothing. */
  function memberServer(serverId, userId) {
    const server = servers.get(serverId);
    if (!server || !isMember(serverId, userId)) throw notFound('Servidor não encontrado.');
    return server;
  }

  function managedServer(serverId, userId) {
    const server = memberServer(serverId, userId);
    const role = roleOf(serverId, userId);
    if (role !== 'owner' && role !== 'moderator') throw forbidden('Sem permissão para gerir este servidor.');
    return server;
  }

  function ownedServer(serverId, userId) {
    const server = memberServer(serverId, userId);
    if (server.ownerId !== userId) throw forbidden('Só o dono pode fazer isto.');
    return server;
  }

  function listServers(userId) {
    const list = [];
    for (const server of servers.values()) if (isMember(server.id, userId)) list.push(serverRecord(server, userId));
    return list;
  }

  function createServer(userId, nameValue) {
    const server = { id: next('server'), name: checkName(nameValue, 'de servidor'), ownerId: userId, icon: null };
    servers.set(server.id, server);
    members.set(server.id, new Map([[userId, 'owner']]));
    return serverRecord(server, userId);
  }

  function renameServer(userId, serverId, nameValue) {
    const server = managedServer(serverId, userId);
    server.name = checkName(nameValue, 'de servidor');
    return serverRecord(server, userId);
  }

  /** Deletes a server; returns the ids of its channels for the realtime clean-up. */
  function deleteServer(userId, serverId) {
    ownedServer(serverId, userId);
    const channelIds = serverChannels(serverId).map((c) => c.id);
    for (const id of channelIds) {
      channels.delete(id);
      channelMessages.delete(id);
    }
    servers.delete(serverId);
    members.delete(serverId);
    return { channelIds };
  }

  function setServerIcon(userId, serverId, image) {
    const server = managedServer(serverId, userId);
    server.icon = image;
    return serverRecord(server, userId);
  }

  const serverChannels = (serverId) => [...channels.values()].filter((c) => c.serverId === serverId);
  const channelRecord = (c) => ({ id: c.id, name: c.name, kind: c.kind });

  function listChannels(userId, serverId) {
    memberServer(serverId, userId);
    return serverChannels(serverId).map(channelRecord);
  }

  function createChannel(userId, serverId, kindValue, nameValue) {
    managedServer(serverId, userId);
    if (kindValue !== 'text' && kindValue !== 'voice') throw badRequest('Tipo de canal inválido.');
    const channel = { id: next('channel'), serverId, name: checkName(nameValue, 'de canal'), kind: kindValue };
    channels.set(channel.id, channel);
    if (channel.kind === 'text') channelMessages.set(channel.id, []);
    return channelRecord(channel);
  }

  function deleteChannel(userId, serverId, channelId) {
    managedServer(serverId, userId);
    const channel = channels.get(channelId);
    if (!channel || channel.serverId !== serverId) throw notFound('Canal não encontrado.');
    channels.delete(channelId);
    channelMessages.delete(channelId);
    return channel;
  }

  const memberRecord = (user, role) => ({ id: user.id, email: user.email, username: user.username, role });

  function listMembers(userId, serverId) {
    const server = memberServer(serverId, userId);
    const owner = users.get(server.ownerId);
    const list = [];
    for (const [memberId, role] of members.get(serverId)) {
      if (memberId === server.ownerId) continue;
      const user = users.get(memberId);
      if (user) list.push(memberRecord(user, role));
    }
    return { owner: owner ? summary(owner) : null, members: list };
  }

  function addMember(userId, serverId, emailValue) {
    managedServer(serverId, userId);
    const email = normalizeEmail(emailValue);
    const user = userByEmail(email);
    if (!user) throw notFound('Utilizador não encontrado.');
    const map = members.get(serverId);
    if (map.has(user.id)) throw conflict('Esse utilizador já é membro deste servidor.');
    map.set(user.id, 'member');
    return memberRecord(user, 'member');
  }

  function removeMember(userId, serverId, targetId) {
    const server = managedServer(serverId, userId);
    if (targetId === server.ownerId) throw forbidden('O dono não pode ser removido.');
    const map = members.get(serverId);
    if (!map.has(targetId)) throw notFound('Membro não encontrado.');
    map.delete(targetId);
    return { ok: true };
  }

  function setMemberRole(userId, serverId, targetId, role) {
    const server = ownedServer(serverId, userId);
    if (role !== 'member' && role !== 'moderator') throw badRequest('Função inválida.');
    if (targetId === server.ownerId) throw forbidden('A função do dono não pode ser alterada.');
    const map = members.get(serverId);
    if (!map.has(targetId)) throw notFound('Membro não encontrado.');
    map.set(targetId, role);
    return memberRecord(getUser(targetId), role);
  }

  // ---- channel messages

  function channelMessageRecord(m) {
    const author = users.get(m.authorId);
    return {
      id: m.id,
      channel_id: m.channelId,
      body: m.body,
      created_at: m.createdAt,
      author_user_id: m.authorId,
      author_email: author?.email ?? '',
      author_username: author?.username ?? '',
      author_avatar_url: author ? avatarUrl(author) : null,
    };
  }

  /** The text channel when the user is a member of its server; 404 otherwise. */
  function memberTextChannel(userId, channelId) {
    const channel = channels.get(channelId);
    if (!channel || !isMember(channel.serverId, userId)) throw notFound('Canal não encontrado.');
    if (channel.kind !== 'text') throw badRequest('Este canal não é de texto.');
    return channel;
  }

  function listChannelMessages(userId, channelId, limit) {
    memberTextChannel(userId, channelId);
    const list = channelMessages.get(channelId) ?? [];
    return list.slice(Math.max(0, list.length - limit)).map(channelMessageRecord);
  }

  function postChannelMessage(userId, channelId, bodyValue) {
    const channel = memberTextChannel(userId, channelId);
    const message = { id: next('message'), channelId: channel.id, authorId: userId, body: checkBody(bodyValue), createdAt: new Date().toISOString() };
    channelMessages.get(channel.id).push(message);
    return channelMessageRecord(message);
  }

  // ---- friends and direct messages

  const areFriends = (a, b) => friendships.has(pairKey(a, b));
  const requestRecord = (request, otherId) => ({ id: request.id, user: summary(getUser(otherId)) });

  function listFriends(userId) {
    const list = [];
    for (const key of friendships) {
      const [a, b] = key.split(':').map(Number);
      const other = a === userId ? b : b === userId ? a : null;
      if (other !== null && users.has(other)) list.push(summary(users.get(other)));
    }
    return list;
  }

  function listRequests(userId) {
    const sent = [];
    const received = [];
    for (const r of friendRequests.values()) {
      if (r.fromId === userId) sent.push(requestRecord(r, r.toId));
      else if (r.toId === userId) received.push(requestRecord(r, r.fromId));
    }
    return { sent, received };
  }

  function findRequest(fromId, toId) {
    for (const r of friendRequests.values()) if (r.fromId === fromId && r.toId === toId) return r;
    return null;
  }

  function sendFriendRequest(userId, targetId) {
    if (targetId === userId) throw badRequest('Não podes adicionar-te a ti próprio.');
    getUser(targetId);
    if (areFriends(userId, targetId)) throw conflict('Já são amigos.');
    if (findRequest(userId, targetId)) throw conflict('Já enviaste um pedido a este utilizador.');
    const incoming = findRequest(targetId, userId);
    if (incoming) {
      friendRequests.delete(incoming.id);
      friendships.add(pairKey(userId, targetId));
      return { acceptedIncoming: true };
    }
    const request = { id: next('request'), fromId: userId, toId: targetId, createdAt: new Date().toISOString() };
    friendRequests.set(request.id, request);
    return { acceptedIncoming: false, request: requestRecord(request, targetId) };
  }

  /** Cancels a sent request or refuses a received one; other users' requests are not found. */
  function deleteFriendRequest(userId, requestId) {
    const r = friendRequests.get(requestId);
    if (!r || (r.fromId !== userId && r.toId !== userId)) throw notFound('Pedido não encontrado.');
    friendRequests.delete(requestId);
    return { ok: true };
  }

  function acceptFriendRequest(userId, requestId) {
    const r = friendRequests.get(requestId);
    if (!r || (r.fromId !== userId && r.toId !== userId)) throw notFound('Pedido não encontrado.');
    if (r.toId !== userId) throw forbidden('Só quem recebeu o pedido o pode aceitar.');
    friendRequests.delete(requestId);
    friendships.add(pairKey(r.fromId, r.toId));
    return { ok: true, friend: summary(getUser(r.fromId)) };
  }

  function dmRecord(m) {
    const author = users.get(m.fromId);
    return {
      id: m.id,
      from_user_id: m.fromId,
      body: m.body,
      created_at: m.createdAt,
      author_email: author?.email ?? '',
      author_username: author?.username ?? '',
      author_avatar_url: author ? avatarUrl(author) : null,
    };
  }

  function requireFriend(userId, friendId) {
    if (!users.has(friendId) || !areFriends(userId, friendId)) throw forbidden('Só podes trocar mensagens com amigos.');
  }

  function listDirectMessages(userId, friendId, limit) {
    requireFriend(userId, friendId);
    const list = directMessages.get(pairKey(userId, friendId)) ?? [];
    return list.slice(Math.max(0, list.length - limit)).map(dmRecord);
  }

  function postDirectMessage(userId, friendId, bodyValue) {
    requireFriend(userId, friendId);
    const body = checkBody(bodyValue);
    const key = pairKey(userId, friendId);
    if (!directMessages.has(key)) directMessages.set(key, []);
    const message = { id: next('dm'), fromId: userId, toId: friendId, body, createdAt: new Date().toISOString() };
    directMessages.get(key).push(message);
    return dmRecord(message);
  }

  return {
    settings,
    // users
    users,
    getUser,
    userByEmail,
    summary,
    account,
    avatarUrl,
    createUser,
    lastCode: (email) => lastCodes.get(String(email).trim().toLowerCase()) ?? null,
    // auth
    loginWithPassword,
    requestCode,
    verifyCode,
    refresh,
    logout,
    authenticate,
    authenticateSession,
    expireAccessTokens,
    setPassword,
    setUsername,
    searchUsers,
    // servers
    servers,
    channels,
    roleOf,
    isMember,
    requireManager: (userId, serverId) => managedServer(serverId, userId),
    listServers,
    createServer,
    renameServer,
    deleteServer,
    setServerIcon,
    listChannels,
    createChannel,
    deleteChannel,
    serverChannels,
    listMembers,
    addMember,
    removeMember,
    setMemberRole,
    listChannelMessages,
    postChannelMessage,
    // friends
    listFriends,
    listRequests,
    sendFriendRequest,
    deleteFriendRequest,
    acceptFriendRequest,
    listDirectMessages,
    postDirectMessage,
  };
}
