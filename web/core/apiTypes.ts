// Wire types of the chat service's REST and realtime interfaces.
// Resource records keep the service's snake_case keys; auth answers and
// request bodies are camelCase.

export interface Server {
  id: number;
  name: string;
  icon_url: string | null;
  my_role: ServerRole;
  owner_user_id: number | null;
}

/** "owner" and "moderator" are told apart; any other value is an ordinary member. */
export type ServerRole = string;
export type ChannelKind = 'text' | 'voice';
export type MemberRole = 'member' | 'moderator';

export interface Channel {
  id: number;
  name: string;
  kind: ChannelKind;
}

export interface Member {
  id: number;
  email: string;
  username: string;
  role: MemberRole;
}

/** The `owner` of the members answer. */
export interface OwnerRecord {
  id: number;
  email: string;
  username: string;
}

export interface UserSummary {
  id: number;
  email: string;
  username: string;
}

export interface FriendRequest {
  id: number;
  user: UserSummary;
}

export interface ChannelMessage {
  id: number;
  channel_id: number;
  body: string;
  created_at: string;
  author_user_id: number;
  author_email: string;
  author_username: string;
  author_avatar_url: string | null;
}

export interface DirectMessage {
  id: number;
  from_user_id: number;
  body: string;
  created_at: string;
  author_email: string;
  author_username: string;
  author_avatar_url: string | null;
}

/** Answers under /api/me. */
export interface AccountRecord {
  email: string;
  username: string;
  avatar_url: string | null;
}

/** Answer of /auth/login-password, /auth/verify-code and /auth/refresh. */
export interface AuthResponse {
  token: string;
  refreshToken: string;
  email: string;
  userId: number;
  username: string;
  avatarUrl: string;
  needsUsername: boolean;
}

/** Payload of the `account-sync` event; every key optional. */
export interface AccountSyncPayload {
  token?: string;
  refreshToken?: string;
  email?: string;
  userId?: number | undefined;
  username?: string;
  avatarUrl?: string;
}

/** Body of a failed call. */
export interface ApiErrorBody {
  message?: string;
}

export interface VoicePeer {
  userId: number;
  email: string;
  username: string;
  avatar_url: string | null;
}

export interface ScreenSharer {
  userId: number;
  email: string;
  username: string;
}

export interface SessionDescriptionWire {
  type: 'offer' | 'answer' | 'pranswer' | 'rollback';
  sdp: string;
}

export interface IceCandidateWire {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
  usernameFragment: string | null;
}
