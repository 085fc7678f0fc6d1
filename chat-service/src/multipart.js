// Minimal multipart/form-data parsing (RFC 7578) and image type detection for uploads.
import { badRequest } from './http.js';

function boundaryOf(contentType) {
  const m = /^multipart\/form-data\s*;(.*)$/i.exec(contentType || '');
  if (!m) return null;
  const b = /(?:^|;)\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(m[1]);
  const boundary = b ? b[1] || b[2] : null;
  return boundary && boundary.length <= 200 ? boundary : null;
}

function parseHeaders(block) {
  const headers = {};
  for (const line of block.split('\r\n')) {
    const i = line.indexOf(':');
    if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
  }
  return headers;
}

/**
 * Splits a multipart body into parts {name, filename, contentType, data}.
 * Throws 400 when the content type is not multipart or the body is malformed.
 */
export function parseMultipart(contentType, body) {
  const boundary = boundaryOf(contentType);
  if (!boundary) throw badRequest('Envia a imagem como multipart/form-data.');
  const delimiter = Buffer.from(`--${boundary}`);
  const parts = [];
  let pos = body.indexOf(delimiter);
  if (pos < 0) throw badRequest('Formulário inválido.');
  for (;;) {
    pos += delimiter.length;
    if (body.slice(pos, pos + 2).toString() === '--') break; // closing delimiter
    if (body.slice(pos, pos + 2).toString() !== '\r\n') throw badRequest('Formulário inválido.');
    pos += 2;
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    if (headerEnd < 0) throw badRequest('Formulário inválido.');
    const headers = parseHeaders(body.slice(pos, headerEnd).toString('utf8'));
    const dataStart = headerEnd + 4;
    const nextDelimiter = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), dataStart);
    if (nextDelimiter < 0) throw badRequest('Formulário inválido.');
    const disposition = headers['content-disposition'] || '';
    const name = /(?:^|;)\s*name="([^"]*)"/i.exec(disposition)?.[1] ?? null;
    const filename = /(?:^|;)\s*filename="([^"]*)"/i.exec(disposition)?.[1] ?? null;
    parts.push({ name, filename, contentType: headers['content-type'] || '', data: body.slice(dataStart, nextDelimiter) });
    pos = nextDelimiter + 2;
  }
  return parts;
}

const SIGNATURES = [
  { type: 'image/png', test: (b) => b.length > 8 && b.readUInt32BE(0) === 0x89504e47 && b.readUInt32BE(4) === 0x0d0a1a0a },
  { type: 'image/jpeg', test: (b) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff },
  { type: 'image/gif', test: (b) => b.length > 6 && /^GIF8[79]a$/.test(b.slice(0, 6).toString('latin1')) },
  {
    type: 'image/webp',
    test: (b) => b.length > 12 && b.slice(0, 4).toString('latin1') === 'RIFF' && b.slice(8, 12).toString('latin1') === 'WEBP',
  },
];

/** The image type that the bytes really hold (PNG, JPEG, GIF or WebP), or null. */
export function sniffImageType(data) {
  return SIGNATURES.find((s) => s.test(data))?.type ?? null;
}
