import { describe, expect, it } from 'vitest';
import { appendToGroups, groupMessages, type Group, type GroupingRule } from './messageGrouping';
import { channelGroupingRule } from '../servers/messageGroups';
import { msg } from '../servers/testSupport';
import { dmGroupingRule } from '../friends/dmGroups';
import { dm } from '../friends/testSupport';
import type { ChannelMessage, DirectMessage } from './apiTypes';

const account = { userId: 1, username: 'Ana', email: 'ana@x.test' };
const byId = (id: number, author: unknown) => msg(id, { author_user_id: author as number });
const byMail = (id: number, email: string) => msg(id, { author_user_id: null as never, author_email: email });
const from = (id: number, sender: unknown) => dm(id, sender as number) as DirectMessage;

type Case = [string, GroupingRule<never, never>, unknown[]];
const cases: Case[] = [
  ['channel: one author', channelGroupingRule(account) as never, [byId(1, 2), byId(2, 2), byId(3, 2)]],
  ['channel: authors taking turns', channelGroupingRule(account) as never, [byId(1, 2), byId(2, 1), byId(3, 2), byId(4, 2), byId(5, 1)]],
  ['channel: id as text joins the numeric id', channelGroupingRule(account) as never, [byId(1, 2), byId(2, '2'), byId(3, 1)]],
  ['channel: e-mail keys', channelGroupingRule(account) as never, [byMail(1, 'a@x'), byMail(2, 'a@x'), byMail(3, 'b@x'), byId(4, 2)]],
  ['direct: friend then me', dmGroupingRule(account) as never, [from(1, 2), from(2, 2), from(3, 1), from(4, 1), from(5, 2)]],
  ['direct: a sender that is no number stands alone', dmGroupingRule(account) as never, [from(1, 'x'), from(2, 'x'), from(3, 2), from(4, 2)]],
];

/** The groups as plain data, so that two builds compare by content. */
const plain = (groups: Group<{ id: number; showAuthor: boolean }>[]) =>
  groups.map((g) => ({ key: g.key, messages: g.messages.map((m) => ({ ...m })) }));

describe('grouping a list and appending to it', () => {
  it.each(cases)('%s: every split appends to the same groups as grouping the whole list', (_name, rule, list) => {
    const whole = plain(groupMessages(list as never[], rule));
    for (let k = 0; k <= list.length; k += 1) {
      const groups = groupMessages(list.slice(0, k) as never[], rule);
      appendToGroups(groups, list.slice(k) as never[], rule);
      expect(plain(groups)).toEqual(whole);
    }
    const oneByOne: Group<never>[] = [];
    for (const message of list) appendToGroups(oneByOne, [message as never], rule);
    expect(plain(oneByOne)).toEqual(whole);
  });

  it.each(cases)('%s: an append touches only the tail group', (_name, rule, list) => {
    const groups = groupMessages(list.slice(0, -1) as never[], rule);
    const before = groups.map((g) => [g, g.messages.length] as const);
    appendToGroups(groups, list.slice(-1) as never[], rule);
    before.slice(0, -1).forEach(([group, size], i) => {
      expect(groups[i]).toBe(group);
      expect(group.messages).toHaveLength(size);
    });
    const [tail, tailSize] = before[before.length - 1];
    expect(groups[before.length - 1]).toBe(tail);
    // The appended message either joined the tail group or opened exactly one new group.
    expect(groups.length - before.length + (tail.messages.length - tailSize)).toBe(1);
  });

  it('the first entry of every group shows the author, the others do not', () => {
    const groups = groupMessages([byId(1, 2), byId(2, 2), byId(3, 1)], channelGroupingRule(account));
    appendToGroups(groups, [byId(4, 1), byId(5, 2)] as ChannelMessage[], channelGroupingRule(account));
    expect(groups.map((g) => [g.key, g.messages.map((m) => m.showAuthor)])).toEqual([
      ['u:2', [true, false]],
      ['u:1', [true, false]],
      ['u:2', [true]],
    ]);
  });

  it('lists come from the given factory', () => {
    const made: unknown[][] = [];
    const newList = <T>() => {
      const list: T[] = [];
      made.push(list);
      return list;
    };
    const groups = groupMessages([byId(1, 2), byId(2, 1)], channelGroupingRule(account), newList);
    expect(made).toEqual([groups, groups[0].messages, groups[1].messages]);
  });
});
