// Message groups kept in step with a message list: an append extends the tail group, anything
// else (a history load, a merge, a cleared list, another account) regroups the whole list once.
import { shallowReactive, shallowRef, toRaw, watch, type Ref, type ShallowRef } from 'vue';
import { toId } from './ids';
import { appendToGroups, groupMessages, type Group, type GroupingRule, type ListFactory } from './messageGrouping';

/** Lists whose pushes re-render only what reads them; their entries stay plain. */
const observedList: ListFactory = <T>() => shallowReactive<T[]>([]);

export interface LiveMessageGroups<E> {
  /** The groups of the list; replaced on a regroup, extended in place on an append. */
  groups: ShallowRef<Group<E>[]>;
  /** Whether a message with this id is in the list. */
  hasId(id: number | null): boolean;
}

/**
 * Follows `messages`, which its writers either replace or append to in place. `rule` is a
 * computed value: a new rule (another account) regroups. Messages are known by their `id`.
 */
export function liveMessageGroups<M extends { id: unknown }, E extends M>(
  messages: Ref<M[]>,
  rule: Readonly<Ref<GroupingRule<M, E>>>,
): LiveMessageGroups<E> {
  const groups = shallowRef<Group<E>[]>(observedList());
  let ids = new Set<number>();
  let list: M[] | null = null;
  let grouped = 0;
  let groupedRule: GroupingRule<M, E> | null = null;

  function index(from: number): void {
    for (let i = from; i < list!.length; i += 1) {
      const id = toId(list![i].id);
      if (id !== null) ids.add(id);
    }
  }

  function follow(): void {
    // Read through the raw list: its messages are plain objects, so no proxy trap runs per field.
    const current = toRaw(messages.value);
    const currentRule = rule.value;
    if (current === list && currentRule === groupedRule && current.length >= grouped) {
      appendToGroups(groups.value, current.slice(grouped), currentRule, observedList);
      index(grouped);
    } else {
      list = current;
      groupedRule = currentRule;
      ids = new Set();
      groups.value = groupMessages(current, currentRule, observedList);
      index(0);
    }
    grouped = current.length;
  }

  watch(() => [messages.value, messages.value.length, rule.value], follow, { flush: 'sync', immediate: true });

  return { groups, hasId: (id) => id !== null && ids.has(id) };
}
