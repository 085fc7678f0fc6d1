// The answers of /auth/refresh and what each one means for the stored sign-in. The start-up
// restore and the shell's renewal are both tested over this one table.
import type { RenewalVerdict } from '../renewal';
import { jsonResponse, textResponse, type FakeAnswer } from './fakeFetch';

export interface RenewalCase {
  name: string;
  answer: () => FakeAnswer;
  verdict: RenewalVerdict['kind'];
}

export const renewedAnswer = {
  token: 'access-1',
  refreshToken: 'refresh-1',
  email: 'ana@example.org',
  userId: 7,
  username: 'ana',
  avatarUrl: '',
  needsUsername: false,
};

export const renewalCases: RenewalCase[] = [
  { name: 'a fresh session', answer: () => jsonResponse(200, renewedAnswer), verdict: 'renewed' },
  { name: '401 refused', answer: () => jsonResponse(401, { message: 'Sessão inválida.' }), verdict: 'refused' },
  { name: '403', answer: () => jsonResponse(403, {}), verdict: 'refused' },
  { name: '400', answer: () => jsonResponse(400, { message: 'invalid' }), verdict: 'refused' },
  { name: 'a success without refreshToken', answer: () => jsonResponse(200, { token: 'access-1' }), verdict: 'refused' },
  { name: 'a success without token', answer: () => jsonResponse(200, { refreshToken: 'r' }), verdict: 'refused' },
  { name: 'a success with an empty token', answer: () => jsonResponse(200, { token: '', refreshToken: 'r' }), verdict: 'refused' },
  { name: 'no connection', answer: () => 'network-error', verdict: 'no-verdict' },
  { name: 'no answer within the bound', answer: () => 'never', verdict: 'no-verdict' },
  { name: '503 with an HTML page', answer: () => textResponse(503, '<!DOCTYPE html><h1>Service Unavailable</h1>'), verdict: 'no-verdict' },
  { name: '500 with a message', answer: () => jsonResponse(500, { message: 'boom' }), verdict: 'no-verdict' },
  { name: '502 with no body', answer: () => textResponse(502, ''), verdict: 'no-verdict' },
  { name: '408', answer: () => jsonResponse(408, {}), verdict: 'no-verdict' },
  { name: '429', answer: () => jsonResponse(429, {}), verdict: 'no-verdict' },
  { name: 'a success cut off mid-JSON', answer: () => textResponse(200, '{"token":"access-1","refreshTo'), verdict: 'no-verdict' },
  { name: 'a success with an HTML body', answer: () => textResponse(200, '<html>portal</html>'), verdict: 'no-verdict' },
  { name: 'a success whose JSON is not an object', answer: () => jsonResponse(200, null), verdict: 'no-verdict' },
];
