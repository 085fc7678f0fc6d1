import { describe, expect, it } from 'vitest';
import { buildChannelMessageGroups, messageAuthorKey } from './messageGroups';
import { msg } from './testSupport';

const me = { userId: 1, username: '  Ana  ', email: 'ana@x.test' };
const shape = (messages: Parameters<typeof buildChannelMessageGroups>[0], account = me) =>
  buildChannelMessageGroups(messages, account).map((g) => ({
    key: g.key,
    rows: g.messages.map((m) => [m.id, m.author_label, m.avatar_name_for_initial, m.showAuthor]),
  }));

describe('channel message groups', () => {
  it('an empty list has no groups', () => {
    expect(buildChannelMessageGroups([], me)).toEqual([]);
  });

  it('consecutive messages of one author share a card; writing again after someone else starts a new one', () => {
    expect(shape([msg(1), msg(2), msg(3, { author_user_id: 3, author_username: 'carla' }), msg(4)])).toEqual([
      { key: 'u:2', rows: [[1, 'bruno', 'bruno', true], [2, 'bruno', 'bruno', false]] },
      { key: 'u:3', rows: [[3, 'carla', 'carla', true]] },
      { key: 'u:2', rows: [[4, 'bruno', 'bruno', true]] },
    ]);
  });

  it.each([
    ['own message by id', { author_user_id: 1, author_username: 'outro nome' }, 'u:1', 'Tu', 'Ana'],
    ['own message with the id as text', { author_user_id: '1' as never }, 'u:1', 'Tu', 'Ana'],
    ['no author id', { author_user_id: null as never }, 'e:b@x.test', 'bruno', 'bruno'],
    ['an empty author id', { author_user_id: '' as never }, 'e:b@x.test', 'bruno', 'bruno'],
    ['a blank user name', { author_username: '   ' }, 'u:2', 'b@x.test', 'b@x.test'],
    ['neither name nor e-mail', { author_username: '', author_email: '' }, 'u:2', '?', '?'],
    ['a name to trim', { author_username: '  Bruno S ' }, 'u:2', 'Bruno S', 'Bruno S'],
  ])('%s', (_name, extra, key, label, initials) => {
    const [group] = buildChannelMessageGroups([msg(1, extra)], me);
    expect(group.key).toBe(key);
    expect(group.messages[0].author_label).toBe(label);
    expect(group.messages[0].avatar_name_for_initial).toBe(initials);
  });

  it('without a known user id a message without an author id is nobody\'s own', () => {
    const account = { ...me, userId: 0 };
    for (const author of [null, undefined, '', 0]) {
      const [group] = buildChannelMessageGroups([msg(1, { author_user_id: author as never })], account);
      expect(group.messages[0].author_label).toBe('bruno');
    }
  });

  it('own initials fall back to the e-mail when the user has no name', () => {
    const [group] = buildChannelMessageGroups([msg(1, { author_user_id: 1 })], { ...me, username: ' ' });
    expect(group.messages[0].avatar_name_for_initial).toBe('ana@x.test');
  });

  it('messages without an id group by e-mail, and two e-mails part them', () => {
    const a = { author_user_id: undefined as never, author_email: 'a@x' };
    const b = { author_user_id: undefined as never, author_email: 'b@x' };
    expect(shape([msg(1, a), msg(2, a), msg(3, b)]).map((g) => [g.key, g.rows.length])).toEqual([
      ['e:a@x', 2],
      ['e:b@x', 1],
    ]);
  });

  it('keeps the wire fields and a missing avatar becomes null', () => {
    const [group] = buildChannelMessageGroups([{ ...msg(1), author_avatar_url: undefined as never }], me);
    expect(group.messages[0]).toMatchObject({ body: 'm1', channel_id: 10, author_avatar_url: null });
    // 0 is no id: the message groups by its e-mail.
    expect(messageAuthorKey({ author_user_id: 0, author_email: 'z' })).toBe('e:z');
    expect(messageAuthorKey({ author_user_id: '7' as never, author_email: 'z' })).toBe('u:7');
  });
});
