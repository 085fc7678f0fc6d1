// Small HTTP helpers: JSON answers, body reading, errors, id parsing and a path router.

/** An error with an HTTP status whose message is sent to the caller as {message}. */
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export const badRequest = (message) => new HttpError(400, message);
export const unauthorized = (message = 'Unauthorized') => new HttpError(401, message);
export const forbidden = (message) => new HttpError(403, message);
export const notFound = (message) => new HttpError(404, message);
export const conflict = (message) => new HttpError(409, message);

const JSON_LIMIT = 1024 * 1024;

/** Reads the whole request body as a Buffer, refusing bodies above `limit` bytes with 413 and `tooLarge`. */
export function readBody(req, limit, tooLarge = 'Pedido demasiado grande.') {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, tooLarge));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!failed) resolve(Buffer.concat(chunks));
    });
    req.on('error', (err) => {
      if (!failed) {
        failed = true;
        reject(err);
      }
    });
  });
}

/** Reads a JSON object body; an empty body counts as {}. */
export async function readJson(req) {
  const raw = await readBody(req, JSON_LIMIT);
  if (raw.length === 0) return {};
  let value;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch {
    throw badRequest('Corpo do pedido inválido.');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw badRequest('Corpo do pedido inválido.');
  }
  return value;
}

/**
 * Converts a positive integer id given as a number or as decimal text; anything else gives null.
 */
export function toId(value) {
  if (typeof value === 'number') {
    return Number.isSafeInteger(value) && value > 0 ? value : null;
  }
  if (typeof value === 'string' && /^[1-9][0-9]{0,15}$/.test(value)) {
    const n = Number(value);
    return Number.isSafeInteger(n) ? n : null;
  }
  return null;
}

/** Like toId but throws 400 for a value that is not a positive integer. */
export function requireId(value, what = 'id') {
  const id = toId(value);
  if (id === null) throw badRequest(`Identificador inválido: ${what}.`);
  return id;
}

/** Text field of a body: a string, else the empty text. */
export const text = (value) => (typeof value === 'string' ? value : '');

export function sendJson(res, status, body) {
  const data = Buffer.from(JSON.stringify(body));
  res.statusCode = status;
  res.setHeader('Content-Type', 'application/json; charset=utf-8');
  res.setHeader('Content-Length', data.length);
  res.setHeader('Cache-Control', 'no-store');
  res.end(data);
}

/**
 * A list of routes matched by method and path. Patterns are written like
 * "/api/servers/:serverId/channels/:channelId"; parameters match one path segment.
 */
export class Router {
  constructor() {
    this.routes = [];
  }

  add(method, pattern, handler, options = {}) {
    const names = [];
    const source = pattern
      .split('/')
      .map((seg) => {
        if (seg.startsWith(':')) {
          names.push(seg.slice(1));
          return '([^/]+)';
        }
        return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      })
      .join('/');
    this.routes.push({ method, regex: new RegExp(`^${source}$`), names, handler, options });
  }

  /** Returns {route, params} for a match, {allowed: false} when only the method differs, or null. */
  match(method, pathname) {
    let pathMatched = false;
    for (const route of this.routes) {
      const m = route.regex.exec(pathname);
      if (!m) continue;
      pathMatched = true;
      if (route.method !== method) continue;
      const params = {};
      route.names.forEach((name, i) => {
        try {
          params[name] = decodeURIComponent(m[i + 1]);
        } catch {
          throw badRequest('Endereço inválido.');
        }
      });
      return { route, params };
    }
    return pathMatched ? { allowed: false } : null;
  }
}
