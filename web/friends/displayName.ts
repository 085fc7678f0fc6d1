// A user's shown name: the user name trimmed, else the e-mail, else "?".
export function userDisplayName(user: { username?: unknown; email?: unknown } | null | undefined): string {
  const name = typeof user?.username === 'string' ? user.username.trim() : '';
  if (name) return name;
  const email = typeof user?.email === 'string' ? user.email : '';
  return email || '?';
}
