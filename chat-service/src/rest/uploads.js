// Image uploads: the multipart field `avatar`, checked to really hold a PNG, JPEG, GIF or WebP image.
import { badRequest } from '../http.js';
import { parseMultipart, sniffImageType } from '../multipart.js';

export const IMAGE_LIMIT = 5 * 1024 * 1024;

/** Returns {type, data} of the uploaded image or throws 400. */
export function readUploadedImage(req, raw) {
  const part = parseMultipart(req.headers['content-type'], raw).find((p) => p.name === 'avatar');
  if (!part || part.filename === null) throw badRequest('Falta a imagem (campo avatar).');
  if (part.data.length === 0) throw badRequest('A imagem está vazia.');
  if (part.data.length > IMAGE_LIMIT) throw badRequest('A imagem não pode ter mais de 5 MB.');
  const type = sniffImageType(part.data);
  if (!type) throw badRequest('Formato de imagem não suportado (JPEG, PNG, WebP ou GIF).');
  return { type, data: Buffer.from(part.data) };
}
