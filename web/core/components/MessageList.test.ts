import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick, ref } from 'vue';
import MessageList from './MessageList.vue';
import MessageCard from './MessageCard.vue';
import MessageCards from './MessageCards.vue';
import MessageRows from './MessageRows.vue';
import { liveMessageGroups } from '../liveMessageGroups';
import { channelGroupingRule } from '../../servers/messageGroups';
import { msg } from '../../servers/testSupport';
import type { ChannelMessage } from '../apiTypes';

/** A channel list of `alone` one-message cards, then one card of `long` messages by one author. */
function conversation(alone: number, long: number) {
  const list: ChannelMessage[] = [];
  for (let i = 1; i <= alone; i += 1) list.push(msg(i, { author_user_id: i % 2 ? 2 : 3 }));
  for (let i = 0; i < long; i += 1) list.push(msg(1000 + i, { author_user_id: alone % 2 ? 3 : 2 }));
  const messages = ref(list);
  const live = liveMessageGroups(messages, ref(channelGroupingRule({ userId: 1, username: 'ana', email: 'a@x' })));
  const w = mount(MessageList, {
    props: { groups: live.groups.value, hook: 'chat', labelField: 'author_label', avatarUserField: 'author_user_id', runSize: 4 },
  });
  const sync = async () => {
    await w.setProps({ groups: live.groups.value });
    await nextTick();
  };
  const ids = () => w.findAll('.chat-row__body').map((b) => Number(b.text().slice(1)));
  return { messages, w, sync, ids };
}

describe('MessageList', () => {
  it('shows every card and row, in order, across runs', () => {
    const { w, ids, messages } = conversation(6, 10);
    expect(w.findAll('.chat-card')).toHaveLength(7);
    expect(ids()).toEqual(messages.value.map((m) => m.id));
    expect(w.findAll('.chat-row--follow')).toHaveLength(9);
  });

  it('an append to the tail card re-renders only its open run of rows; a new card only the last run of cards', async () => {
    const { w, messages, sync } = conversation(6, 10);
    const parts = () => [
      ...w.findAllComponents(MessageCards),
      ...w.findAllComponents(MessageCard),
      ...w.findAllComponents(MessageRows),
    ];
    /** Each part's last render, by component instance. */
    const trees = () => new Map(parts().map((c) => [c.vm.$.uid, c.vm.$.subTree]));
    /** Positions of the parts rendered since `before`, those mounted since included. */
    const redrawnSince = (before: Map<number, unknown>) =>
      parts().flatMap((c, i) => (before.get(c.vm.$.uid) === c.vm.$.subTree ? [] : [i]));
    const tailAuthor = messages.value[messages.value.length - 1].author_user_id;
    // Two runs of cards, seven cards, then the rows: one run per single card and three for the long card.
    expect(parts()).toHaveLength(2 + 7 + 6 + 3);
    let before = trees();
    messages.value.push(msg(5000, { author_user_id: tailAuthor }));
    await sync();
    expect(redrawnSince(before)).toEqual([parts().length - 1]);
    // Two more fill the open run (12 of 4 per run); the next begins a run: the card and its runs
    // either side of the boundary render, nothing else.
    messages.value.push(msg(5001, { author_user_id: tailAuthor }));
    await sync();
    before = trees();
    messages.value.push(msg(5002, { author_user_id: tailAuthor }));
    await sync();
    expect(parts()).toHaveLength(2 + 7 + 6 + 4);
    expect(redrawnSince(before)).toEqual([8, 17, 18]);
    before = trees();
    messages.value.push(msg(5003, { author_user_id: 9 }));
    await sync();
    // The new card and its run of rows are drawn for the first time.
    expect(parts()).toHaveLength(2 + 8 + 6 + 4 + 1);
    expect(redrawnSince(before)).toEqual([1, 9, 2 + 8 + 6 + 4]);
  });

  it('an append shows in the tail card or a new card; a new list replaces all', async () => {
    const { w, ids, messages, sync } = conversation(6, 10);
    const tailAuthor = messages.value[messages.value.length - 1].author_user_id;
    messages.value.push(msg(5000, { author_user_id: tailAuthor }));
    await sync();
    expect(w.findAll('.chat-card')).toHaveLength(7);
    expect(ids().slice(-2)).toEqual([1009, 5000]);
    messages.value.push(msg(5001, { author_user_id: 9 }));
    await sync();
    expect(w.findAll('.chat-card')).toHaveLength(8);
    expect(w.findAll('.chat-card').at(-1)!.find('.chat-row__author').text()).toBe('bruno');
    // A regrouped list whose cards open with the same messages (a merge of missed messages):
    // every run of the long card shows the new list, not what it held before.
    const merged = [...messages.value.slice(0, 7), msg(900, { author_user_id: tailAuthor }), ...messages.value.slice(7)];
    messages.value = merged;
    await sync();
    expect(ids()).toEqual(merged.map((m) => m.id));
    expect(w.findAll('.chat-card')).toHaveLength(8);
    messages.value = [msg(1), msg(2)];
    await sync();
    expect(ids()).toEqual([1, 2]);
    expect(w.findAll('.chat-card')).toHaveLength(1);
  });
});
