import { describe, expect, it } from 'vitest';
import { buildDmMessageGroups } from './dmGroups';
import { dm } from './testSupport';
import type { DirectMessage } from '../core/apiTypes';

const me = { userId: 1, username: '  Ana  ', email: 'ana@example.test' };
const zé = { author_username: 'Zé' };
const msg = (id: number, from: unknown, extra: Record<string, unknown> = {}) =>
  dm(id, from as number, extra) as DirectMessage;

/** A compact picture of the cards: key, then per row label/initials/showAuthor. */
const shape = (messages: DirectMessage[], account = me) =>
  buildDmMessageGroups(messages, account).map((g) => [
    g.key,
    g.messages.map((m) => `${m.id}:${m.author_display}:${m.avatar_name_for_initial}:${m.showAuthor ? 'H' : '-'}`),
  ]);

describe('buildDmMessageGroups', () => {
  it.each([
    ['no messages', [], me, []],
    [
      'three of the friend then one of mine',
      [msg(1, 2), msg(2, 2), msg(3, 2), msg(4, 1)],
      me,
      [
        ['2', ['1:user2:user2:H', '2:user2:user2:-', '3:user2:user2:-']],
        ['1', ['4:Tu:Ana:H']],
      ],
    ],
    [
      'a sender writing again after another starts a new card',
      [msg(1, 2), msg(2, 1), msg(3, 2)],
      me,
      [['2', ['1:user2:user2:H']], ['1', ['2:Tu:Ana:H']], ['2', ['3:user2:user2:H']]],
    ],
    [
      'ids given as text group with numbers',
      [msg(1, '2'), msg(2, 2)],
      me,
      [['2', ['1:user2:user2:H', '2:user2:user2:-']]],
    ],
    [
      'a blank author name falls back to the e-mail, then "?"',
      [msg(1, 2, { author_username: '  ' }), msg(2, 3, { author_username: '', author_email: '' })],
      me,
      [['2', ['1:u2@example.test:u2@example.test:H']], ['3', ['2:?:?:H']]],
    ],
    [
      'my initials come from my e-mail when my name is blank',
      [msg(1, 1)],
      { ...me, username: '   ' },
      [['1', ['1:Tu:ana@example.test:H']]],
    ],
    [
      'senders that are no number never share a card',
      [msg(1, 'x'), msg(2, 'x')],
      me,
      [['NaN', ['1:userx:userx:H']], ['NaN', ['2:userx:userx:H']]],
    ],
    [
      'missing senders never share a card',
      [msg(1, null, zé), msg(2, null, zé), msg(3, '', zé), msg(4, '', zé)],
      me,
      [['NaN', ['1:Zé:Zé:H']], ['NaN', ['2:Zé:Zé:H']], ['NaN', ['3:Zé:Zé:H']], ['NaN', ['4:Zé:Zé:H']]],
    ],
    [
      'without a known user id a message without a sender is nobody\'s own',
      [msg(1, null, zé), msg(2, 0, zé), msg(3, undefined, zé)],
      { ...me, userId: 0 },
      [['NaN', ['1:Zé:Zé:H']], ['NaN', ['2:Zé:Zé:H']], ['NaN', ['3:Zé:Zé:H']]],
    ],
  ])('%s', (_name, messages, account, expected) => {
    expect(shape(messages as DirectMessage[], account)).toEqual(expected);
  });

  it('keeps the wire fields and gives a null avatar address when absent', () => {
    const [group] = buildDmMessageGroups([msg(7, 2, { author_avatar_url: undefined, body: '<b>x</b>' })], me);
    expect(group.messages[0]).toMatchObject({ id: 7, body: '<b>x</b>', author_avatar_url: null });
  });
});
