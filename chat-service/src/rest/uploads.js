// Image uploads: the multipart file field `avatar`, parsed by busboy and checked by its bytes to
// really hold a PNG, JPEG, GIF or WebP image.
import busboy from 'busboy';
import { badRequest } from '../http.js';

export const IMAGE_LIMIT = 5 * 1024 * 1024;

const NOT_MULTIPART = 'Envia a imagem como multipart/form-data.';
/** The answer to an image, or a whole upload, over the limit. */
export const IMAGE_TOO_LARGE = 'A imagem não pode ter mais de 5 MB.';

const SIGNATURES = [
  { type: 'image/png', test: (b) => b.length > 8 && b.readUInt32BE(0) === 0x89504e47 && b.readUInt32BE(4) === 0x0d0a1a0a },
  { type: 'image/jpeg', test: (b) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff },
  { type: 'image/gif', test: (b) => b.length > 6 && /^GIF8[79]a$/.test(b.subarray(0, 6).toString('latin1')) },
  {
    type: 'image/webp',
    test: (b) => b.length > 12 && b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP',
  },
];

/** The image type that the bytes really hold (PNG, JPEG, GIF or WebP), or null. */
function sniffImageType(data) {
  return SIGNATURES.find((s) => s.test(data))?.type ?? null;
}

/**
 * Reads the form's first file; answers its bytes when it is in field `avatar`, else null.
 * Only one file is read, and at most one byte more than IMAGE_LIMIT of it.
 */
function readAvatarFile(headers, raw) {
  // busboy also reads url-encoded forms; an upload must be multipart.
  if (!/^multipart\/form-data\b/i.test(headers['content-type'] || '')) return Promise.reject(badRequest(NOT_MULTIPART));
  let form;
  try {
    form = busboy({ headers, limits: { files: 1, fileSize: IMAGE_LIMIT + 1 } });
  } catch {
    return Promise.reject(badRequest(NOT_MULTIPART)); // no boundary
  }
  return new Promise((resolve, reject) => {
    let avatar = null;
    const malformed = () => reject(badRequest('Formulário inválido.'));
    form.on('file', (name, stream) => {
      stream.on('error', malformed); // the form ended inside the file
      if (name !== 'avatar') {
        stream.resume();
        return;
      }
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      stream.on('end', () => {
        avatar = Buffer.concat(chunks);
      });
    });
    form.on('error', malformed);
    // busboy closes only after every file stream has ended.
    form.on('close', () => resolve(avatar));
    form.end(raw);
  });
}

/** Returns {type, data} of the uploaded image or throws 400. */
export async function readUploadedImage(req, raw) {
  const data = await readAvatarFile(req.headers, raw);
  if (!data) throw badRequest('Falta a imagem (campo avatar).');
  if (data.length === 0) throw badRequest('A imagem está vazia.');
  if (data.length > IMAGE_LIMIT) throw badRequest(IMAGE_TOO_LARGE);
  const type = sniffImageType(data);
  if (!type) throw badRequest('Formato de imagem não suportado (JPEG, PNG, WebP ou GIF).');
  return { type, data };
}
