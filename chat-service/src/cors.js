// Cross-origin rules for the client's origins: the desktop app's scheme and loopback dev servers.

const LOOPBACK_RE = /^http:\/\/(127\.0\.0\.1|localhost)(:[0-9]{1,5})?$/;

/** Whether a browser page from this origin may call the service. */
export function isAllowedOrigin(origin) {
  return origin === 'vokara://localhost' || (typeof origin === 'string' && LOOPBACK_RE.test(origin));
}

/** Adds the CORS answer headers for an allowed origin; returns whether the origin is allowed. */
export function applyCors(req, res) {
  const origin = req.headers.origin;
  res.setHeader('Vary', 'Origin');
  if (!isAllowedOrigin(origin)) return false;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PATCH, DELETE, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
  res.setHeader('Access-Control-Max-Age', '600');
  // Chromium asks before a page reaches a loopback service from another kind of address.
  if (req.headers['access-control-request-private-network'] === 'true') {
    res.setHeader('Access-Control-Allow-Private-Network', 'true');
  }
  return true;
}
