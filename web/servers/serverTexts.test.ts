// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { deleteServerQuestion, normalizeServerName } from './serverTexts';

describe('server texts', () => {
  it.each([
    ['  a \n b\t\tc ', 'a b c'],
    ['   ', ''],
  ])('normalizeServerName(%j)', (draft, name) => {
    expect(normalizeServerName(draft)).toBe(name);
  });

  it('a server without a name is "este servidor"', () => {
    expect(deleteServerQuestion('')).toBe(
      'Eliminar permanentemente o servidor este servidor? Todos os canais e mensagens serão apagados. Esta ação não pode ser desfeita.',
    );
  });
});
