import { afterEach, describe, expect, it, vi } from 'vitest';
import { inviteSearchDebounceMs } from './serversController';
import { SEND_ECHO_BOUND_MS } from './sendWatch';
import { jsonResponse } from '../core/testing/fakeFetch';
import { NoAnswerError } from '../core/apiErrors';
import { deferred, flush, msg, server, setupServers, text, voice } from './testSupport';

describe('server list', () => {
  it('an answer to an older request never overwrites a newer list', async () => {
    const answers = [deferred<Response>(), deferred<Response>()];
    let n = 0;
    const t = setupServers(() => answers[n++].promise);
    const first = t.servers.loadServers({ silent: true });
    const second = t.servers.loadServers({ silent: true });
    answers[1].resolve(jsonResponse(200, { servers: [server(1), server(2)] }));
    await second;
    answers[0].resolve(jsonResponse(200, { servers: [server(1)] }));
    await first;
    expect(t.s.servers.value.map((x) => x.id)).toEqual([1, 2]);
  });

  it('a refresh sent before a rename does not undo it', async () => {
    const list = deferred<Response>();
    const t = setupServers(({ method }) =>
      method === 'PATCH' ? jsonResponse(200, { server: { id: 1, name: 'Novo' } }) : list.promise,
    );
    t.s.servers.value = [server(1)];
    t.s.activeKey.value = 1;
    const refresh = t.servers.loadServers({ silent: true });
    t.s.serverSettingsNameDraft.value = 'Novo';
    await t.servers.saveServerName();
    list.resolve(jsonResponse(200, { servers: [server(1, { name: 'S1' })] }));
    await refresh;
    expect(t.s.servers.value[0].name).toBe('Novo');
  });

  it('a slow refresh without a just-created server does not send the user to Friends', async () => {
    const slow = deferred<Response>();
    let lists = 0;
    const t = setupServers(({ method, path }) => {
      if (method === 'POST') return jsonResponse(200, { server: { id: 7, name: 'Novo' } });
      if (path === '/api/servers/7/channels') return jsonResponse(200, { channels: [text(70)] });
      return ++lists === 1 ? slow.promise : jsonResponse(200, { servers: [server(1), server(7)] });
    });
    const poll = t.servers.loadServers({ silent: true });
    t.s.createServerName.value = 'Novo';
    await t.servers.submitCreateServer();
    expect(t.s.activeKey.value).toBe(7);
    slow.resolve(jsonResponse(200, { servers: [server(1)] }));
    await poll;
    expect(t.selectFriends).not.toHaveBeenCalled();
    expect(t.s.activeKey.value).toBe(7);
    expect(t.s.servers.value.map((x) => x.id)).toEqual([1, 7]);
  });

  it('a list without the shown server ends the call and shows Friends', async () => {
    const t = setupServers(() => jsonResponse(200, { servers: [server(2)] }));
    t.s.activeKey.value = 1;
    await t.servers.loadServers({ silent: true });
    expect(t.selectFriends).toHaveBeenCalledWith({ disconnectVoice: true });
    expect(t.s.activeKey.value).toBe('friends');
  });

  it.each([
    ['a refused answer, not silent', false, jsonResponse(500, { message: 'Sem acesso' }), 'Sem acesso'],
    ['a refused answer without message', false, jsonResponse(500, {}), 'Failed to load servers.'],
    ['a refused answer, silent', true, jsonResponse(500, { message: 'Sem acesso' }), 'antes'],
    ['an ended session', false, jsonResponse(401, { message: 'Unauthorized' }), ''],
  ])('%s', async (_name, silent, answer, shown) => {
    const t = setupServers(() => answer);
    t.s.loadError.value = 'antes';
    t.s.servers.value = [server(1)];
    await t.servers.loadServers({ silent });
    expect(t.s.loadError.value).toBe(shown);
    expect(t.s.servers.value).toHaveLength(1);
  });
});

describe('server-list error line', () => {
  it('a list load that succeeds clears the line a failed one left, silent refreshes included', async () => {
    let answer = () => new Response('<!DOCTYPE html><title>503</title>', { status: 503 });
    const t = setupServers(() => answer());
    await t.servers.loadServers();
    expect(t.s.loadError.value).toBe('Failed to load servers.');
    await t.servers.loadServers({ silent: true });
    expect(t.s.loadError.value).toBe('Failed to load servers.');
    answer = () => jsonResponse(200, { servers: [] });
    await t.servers.loadServers({ silent: true });
    expect(t.s.loadError.value).toBe('');
  });

  it('a channel load or refresh that succeeds clears the line a failed channel load left; a list error stays', async () => {
    let channelsFail = true;
    let listFails = false;
    const t = setupServers(({ path }) => {
      if (path === '/api/servers') return listFails ? jsonResponse(500, {}) : jsonResponse(200, { servers: [server(1), server(2)] });
      return channelsFail ? jsonResponse(500, {}) : jsonResponse(200, { channels: [text(11)] });
    });
    await t.servers.selectServer(1);
    expect(t.s.loadError.value).toBe('Failed to load channels.');
    await t.servers.loadServers({ silent: true });
    expect(t.s.loadError.value).toBe('Failed to load channels.');
    channelsFail = false;
    await t.servers.selectServer(1);
    expect(t.s.channels.value.map((c) => c.id)).toEqual([11]);
    expect(t.s.loadError.value).toBe('');

    channelsFail = true;
    await expect(t.servers.refreshChannelsInPlace(1)).rejects.toThrow();
    expect(t.s.loadError.value).toBe('Não foi possível atualizar os canais.');
    channelsFail = false;
    await t.servers.refreshChannelsInPlace(1);
    expect(t.s.loadError.value).toBe('');

    listFails = true;
    await t.servers.loadServers();
    expect(t.s.loadError.value).toBe('Failed to load servers.');
    expect(t.servers.serverListError.value).toBe('Failed to load servers.');
    await t.servers.selectServer(2);
    expect(t.s.loadError.value).toBe('Failed to load servers.');
  });

  it('a refresh that fails after a channel deletion leaves a line that the next refresh that loads clears', async () => {
    let refreshFails = true;
    const t = setupServers(({ method }) => {
      if (method !== 'GET') return jsonResponse(200, {});
      return refreshFails ? jsonResponse(500, {}) : jsonResponse(200, { channels: [text(1)] });
    });
    t.s.servers.value = [server(9)];
    t.s.activeKey.value = 9;
    await t.servers.confirmDeleteChannel(text(2));
    expect(t.s.loadError.value).toBe('Não foi possível atualizar os canais.');
    refreshFails = false;
    t.s.newChannelName.value = 'novo';
    await t.servers.createChannelFromSettings();
    expect(t.s.loadError.value).toBe('');
  });

  it('only the server list’s own line is offered beyond the channel panel', async () => {
    const t = setupServers(({ path }) => (path === '/api/servers' ? jsonResponse(500, { message: 'Sem lista' }) : jsonResponse(500, {})));
    await t.servers.loadServers();
    expect(t.servers.serverListError.value).toBe('Sem lista');
    await t.servers.selectServer(1);
    expect(t.s.loadError.value).toBe('Failed to load channels.');
    expect(t.servers.serverListError.value).toBe('');
  });

  it('a silent list load leaves a channel error alone', async () => {
    const t = setupServers(() => jsonResponse(200, { servers: [] }));
    t.s.loadError.value = 'Failed to load channels.';
    await t.servers.loadServers({ silent: true });
    expect(t.s.loadError.value).toBe('Failed to load channels.');
  });
});

describe('channels', () => {
  it('the server selected last wins when two channel loads overlap', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
    const t = setupServers(({ path }) => {
      const d = deferred<Response>();
      pending.set(path, d);
      return d.promise;
    });
    const a = t.servers.selectServer(1);
    await flush();
    const b = t.servers.selectServer(2);
    await flush();
    pending.get('/api/servers/2/channels')!.resolve(jsonResponse(200, { channels: [voice(21), text(22), text(23)] }));
    await b;
    pending.get('/api/servers/1/channels')!.resolve(jsonResponse(200, { channels: [text(11)] }));
    await a;
    expect(t.s.channels.value.map((c) => c.id)).toEqual([21, 22, 23]);
    expect(t.s.loadedServerIdForChannels.value).toBe(2);
    expect(t.s.selectedTextChannelId.value).toBe(22);
    expect(t.requestVoiceOccupancySnapshot.mock.calls).toEqual([[2]]);
  });

  it('a server with no text channel opens with none selected', async () => {
    const t = setupServers(() => jsonResponse(200, { channels: [voice(5)] }));
    await t.servers.selectServer(3);
    expect(t.s.selectedTextChannelId.value).toBeNull();
    expect(t.leaveVoiceSession).toHaveBeenCalledOnce();
  });

  it('selecting the shown server again only asks for a snapshot', async () => {
    const t = setupServers();
    t.s.activeKey.value = 4;
    t.s.loadedServerIdForChannels.value = 4;
    t.s.channels.value = [text(40)];
    t.s.selectedTextChannelId.value = 40;
    await t.servers.selectServer(4);
    expect(t.calls).toEqual([]);
    expect(t.leaveVoiceSession).not.toHaveBeenCalled();
    expect(t.requestVoiceOccupancySnapshot).toHaveBeenCalledWith(4);
    expect(t.s.selectedTextChannelId.value).toBe(40);
  });

  it('a failed load leaves the server selected with no channels and the error line', async () => {
    const t = setupServers(() => jsonResponse(500, {}));
    await t.servers.selectServer(5);
    expect(t.s.activeKey.value).toBe(5);
    expect(t.s.channels.value).toEqual([]);
    expect(t.s.loadedServerIdForChannels.value).toBeNull();
    expect(t.s.loadError.value).toBe('Failed to load channels.');
  });

  it.each([
    ['the open text channel is deleted', [text(2), voice(3)], 1, null, 2, false],
    ['the last text channel is deleted', [voice(3)], 1, null, null, false],
    ['the joined voice channel is deleted', [text(1)], 1, 3, 1, true],
    ['another channel is deleted', [text(1), voice(3)], 1, 3, 1, false],
  ])('refresh after a deletion: %s', async (_name, after, open, joined, selected, left) => {
    const t = setupServers(({ method }) => jsonResponse(200, method === 'DELETE' ? {} : { channels: after }));
    t.s.servers.value = [server(9)];
    t.s.activeKey.value = 9;
    t.s.channels.value = [text(1), text(2), voice(3), voice(4)];
    t.s.selectedTextChannelId.value = open;
    t.s.joinedVoiceChannelId.value = joined;
    await t.servers.confirmDeleteChannel(text(99));
    expect(t.calls.map((c) => `${c.method} ${c.path}`)).toEqual([
      'DELETE /api/servers/9/channels/99',
      'GET /api/servers/9/channels',
    ]);
    expect(t.s.selectedTextChannelId.value).toBe(selected);
    expect(t.leaveVoiceSession).toHaveBeenCalledTimes(left ? 1 : 0);
  });

  it.each([
    ['another server was chosen', async (t: ReturnType<typeof setupServers>) => t.servers.selectServer(2)],
    ['Friends was chosen after a call ended', async (t: ReturnType<typeof setupServers>) => {
      t.s.activeKey.value = 'friends';
      t.s.loadedServerIdForChannels.value = null;
    }],
  ])('a channel refresh answered after %s changes nothing', async (_name, move) => {
    const refresh = deferred<Response>();
    const t = setupServers(({ path }) =>
      path === '/api/servers/9/channels' ? refresh.promise : jsonResponse(200, { channels: [text(21)] }),
    );
    t.s.activeKey.value = 9;
    t.s.loadedServerIdForChannels.value = 9;
    t.s.channels.value = [text(1), voice(3)];
    t.s.selectedTextChannelId.value = 1;
    t.s.joinedVoiceChannelId.value = 3;
    const pending = t.servers.refreshChannelsInPlace(9);
    await move(t);
    const shown = { channels: t.s.channels.value, selected: t.s.selectedTextChannelId.value };
    const leaves = t.leaveVoiceSession.mock.calls.length;
    const snapshots = t.requestVoiceOccupancySnapshot.mock.calls.length;
    refresh.resolve(jsonResponse(200, { channels: [text(2)] }));
    await pending;
    expect({ channels: t.s.channels.value, selected: t.s.selectedTextChannelId.value }).toEqual(shown);
    expect(t.leaveVoiceSession.mock.calls.length).toBe(leaves);
    expect(t.requestVoiceOccupancySnapshot.mock.calls.length).toBe(snapshots);
  });

  it('a channel refresh that fails after another server was chosen shows no error there', async () => {
    const refresh = deferred<Response>();
    const t = setupServers(({ path }) =>
      path === '/api/servers/9/channels' ? refresh.promise : jsonResponse(200, { channels: [text(21)] }),
    );
    t.s.activeKey.value = 9;
    const pending = t.servers.refreshChannelsInPlace(9).catch(() => undefined);
    await t.servers.selectServer(2);
    refresh.resolve(jsonResponse(500, {}));
    await pending;
    expect(t.s.loadError.value).toBe('');
  });

  it('asks before deleting a channel and sends nothing when cancelled', async () => {
    const t = setupServers();
    t.s.activeKey.value = 9;
    t.s.servers.value = [server(9)];
    t.confirm.mockReturnValue(false);
    await t.servers.confirmDeleteChannel(voice(3, '\u202ESala'));
    // The name is asked about as shown: overrides dropped, isolated from the question around it.
    expect(t.confirm).toHaveBeenCalledWith('Eliminar o canal de voz "\u2068Sala\u2069"? Esta ação não pode ser desfeita.');
    expect(t.calls).toEqual([]);
  });

  it('creating a channel sends kind and trimmed name, empties the field and selects nothing new', async () => {
    const t = setupServers(({ method }) => jsonResponse(200, method === 'POST' ? { channel: text(5) } : { channels: [text(5)] }));
    t.s.activeKey.value = 9;
    t.s.newChannelName.value = '  geral ';
    t.s.newChannelKind.value = 'text';
    await t.servers.createChannelFromSettings();
    expect(t.calls[0]).toMatchObject({ method: 'POST', path: '/api/servers/9/channels', body: { kind: 'text', name: 'geral' } });
    expect(t.s.newChannelName.value).toBe('');
    expect(t.s.channels.value).toEqual([text(5)]);
    expect(t.s.selectedTextChannelId.value).toBeNull();
    expect(t.s.newChannelBusy.value).toBe(false);
  });
});

describe('server creation and deletion', () => {
  it.each([
    ['with an id it selects the new server', { server: { id: 7 } }, 7],
    ['without an id it selects nothing', {}, 'friends'],
  ])('%s', async (_name, answer, key) => {
    const t = setupServers(({ method }) => jsonResponse(200, method === 'POST' ? answer : { servers: [server(7)], channels: [] }));
    t.servers.openCreateServerModal();
    t.s.createServerName.value = ' Novo  servidor ';
    await t.servers.submitCreateServer();
    expect(t.calls[0].body).toEqual({ name: 'Novo  servidor' });
    expect(t.s.createServerOpen.value).toBe(false);
    expect(t.s.activeKey.value).toBe(key);
  });

  it('a refused creation keeps the dialog open with the message', async () => {
    const t = setupServers(() => jsonResponse(400, {}));
    t.servers.openCreateServerModal();
    t.s.createServerName.value = 'X';
    await t.servers.submitCreateServer();
    expect(t.s.createServerOpen.value).toBe(true);
    expect(t.s.createServerError.value).toBe('Não foi possível criar o servidor.');
    expect(t.s.createServerBusy.value).toBe(false);
  });

  it('deleting the server asks with its name, closes the settings, shows Friends and reloads the list', async () => {
    const t = setupServers(({ method }) => jsonResponse(200, method === 'DELETE' ? {} : { servers: [] }));
    t.s.servers.value = [server(3, { name: 'Clube' })];
    t.s.activeKey.value = 3;
    t.s.serverSettingsOpen.value = true;
    await t.servers.confirmDeleteServer();
    expect(t.confirm).toHaveBeenCalledWith(
      'Eliminar permanentemente o servidor "\u2068Clube\u2069"? Todos os canais e mensagens serão apagados. Esta ação não pode ser desfeita.',
    );
    expect(t.s.serverSettingsOpen.value).toBe(false);
    expect(t.selectFriends).toHaveBeenCalledWith({ disconnectVoice: true });
    expect(t.calls.map((c) => `${c.method} ${c.path}`)).toEqual(['DELETE /api/servers/3', 'GET /api/servers']);
  });

  it('a moderator is not asked and nothing is deleted', async () => {
    const t = setupServers();
    t.s.servers.value = [server(3, { my_role: 'moderator', owner_user_id: 8 })];
    t.s.activeKey.value = 3;
    await t.servers.confirmDeleteServer();
    expect(t.confirm).not.toHaveBeenCalled();
    expect(t.calls).toEqual([]);
  });
});

describe('channel chat', () => {
  it('switching channels quickly follows each switch on the connection and shows only the last history', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
    const t = setupServers(({ path }) => {
      const d = deferred<Response>();
      pending.set(path, d);
      return d.promise;
    });
    const history = (id: number) => pending.get(`/api/channels/${id}/messages?limit=100`)!;
    const toB = t.servers.onTextChannelSelectionChange(2, 1);
    const toC = t.servers.onTextChannelSelectionChange(3, 2);
    t.s.selectedTextChannelId.value = 3;
    history(3).resolve(jsonResponse(200, { messages: [msg(30, { channel_id: 3 })] }));
    await toC;
    history(2).resolve(jsonResponse(200, { messages: [msg(20, { channel_id: 2 })] }));
    await toB;
    expect(t.emitted).toEqual([
      ['leave-channel', { channelId: 1 }],
      ['join-channel', { channelId: 2 }],
      ['leave-channel', { channelId: 2 }],
      ['join-channel', { channelId: 3 }],
    ]);
    expect(t.s.messages.value.map((m) => m.id)).toEqual([30]);
  });

  it('a message sent while the history loads shows once, whether or not the history holds it', async () => {
    // A stand-in of the service: the history is read when asked and answered when the gate opens;
    // a stored message goes, in order, to the connection when it is in the channel's room.
    const run = async (readAfterSend: boolean) => {
      const stored = [msg(1)];
      const gate = deferred<void>();
      let sent = false;
      const t = setupServers(async () => {
        if (readAfterSend) while (!sent) await Promise.resolve();
        const snapshot = [...stored];
        await gate.promise;
        return jsonResponse(200, { messages: snapshot });
      });
      const rooms = new Set<number>();
      t.s.socket.value = {
        emit(event: string, p: { channelId: number; body?: string }) {
          if (event === 'join-channel') rooms.add(p.channelId);
          if (event === 'leave-channel') rooms.delete(p.channelId);
          if (event === 'send-message') {
            const message = msg(2, { author_user_id: 1, body: p.body });
            stored.push(message);
            sent = true;
            if (rooms.has(p.channelId)) queueMicrotask(() => t.servers.onNewMessage(message));
          }
        },
      } as never;
      t.s.selectedTextChannelId.value = 10;
      const opening = t.servers.onTextChannelSelectionChange(10, null);
      t.s.draft.value = 'olá';
      t.servers.sendChannelMessage();
      await flush();
      gate.resolve();
      await opening;
      return t.s.messages.value.map((m) => [m.id, m.body]);
    };
    expect(await run(false)).toEqual([[1, 'm1'], [2, 'olá']]);
    expect(await run(true)).toEqual([[1, 'm1'], [2, 'olá']]);
  });

  it('a refused history shows the error and the channel is still joined', async () => {
    const t = setupServers(() => jsonResponse(403, { message: 'Não és membro' }));
    t.s.selectedTextChannelId.value = 4;
    await t.servers.onTextChannelSelectionChange(4, null);
    expect(t.s.messagesError.value).toBe('Não és membro');
    expect(t.emitted).toEqual([['join-channel', { channelId: 4 }]]);
  });

  it('after a reconnect the open channel’s history is merged in: nothing missing, nothing twice', async () => {
    const t = setupServers(() => jsonResponse(200, { messages: [1, 2, 3, 4, 5].map((id) => msg(id)) }));
    t.s.selectedTextChannelId.value = 10;
    t.s.messages.value = [msg(1), msg(2), msg(6)];
    t.s.messagesError.value = 'Failed to load messages.';
    await t.servers.reloadOpenChannelHistory();
    expect(t.calls).toEqual([{ path: '/api/channels/10/messages?limit=100', method: 'GET', body: undefined }]);
    expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(t.s.messagesError.value).toBe('');
  });

  it('a reconnect reload whose channel was left meanwhile changes nothing; a failed one keeps the list', async () => {
    const gate = deferred<Response>();
    const t = setupServers(() => gate.promise);
    t.s.selectedTextChannelId.value = 10;
    const reload = t.servers.reloadOpenChannelHistory();
    t.s.selectedTextChannelId.value = 11;
    t.s.messages.value = [msg(7, { channel_id: 11 })];
    gate.resolve(jsonResponse(200, { messages: [msg(1)] }));
    await reload;
    expect(t.s.messages.value.map((m) => m.id)).toEqual([7]);

    const down = setupServers(() => new Response('<html>503</html>', { status: 503 }));
    down.s.selectedTextChannelId.value = 10;
    down.s.messages.value = [msg(1)];
    await down.servers.reloadOpenChannelHistory();
    expect(down.s.messages.value.map((m) => m.id)).toEqual([1]);
    expect(down.s.messagesError.value).toBe('Failed to load messages.');
  });

  describe('a channel opened while its history is slow, and reloaded by a reconnect meanwhile', () => {
    const gatewayTimeout = () => new Response('<html>504 Gateway Time-out</html>', { status: 504 });
    const noAnswer = () => Promise.reject(new NoAnswerError());
    const shown = { messages: [msg(1), msg(2)] };

    /** The first history request answers when the test says; every later one at once, as given. */
    function slowOpening(reload: () => Response | Promise<Response>) {
      const first = deferred<() => Response | Promise<Response>>();
      let asked = 0;
      const t = setupServers(() => (++asked === 1 ? first.promise.then((answer) => answer()) : reload()));
      t.s.selectedTextChannelId.value = 10;
      const opening = t.servers.onTextChannelSelectionChange(10, null);
      return { ...t, opening, answerFirst: (answer: () => Response | Promise<Response>) => first.resolve(answer) };
    }

    it.each([
      ['a 504', gatewayTimeout],
      ['no answer within the bound', noAnswer],
    ])('the first load failing with %s after the reload showed the channel sets no error line', async (_name, failure) => {
      const t = slowOpening(() => jsonResponse(200, shown));
      await t.servers.reloadOpenChannelHistory();
      expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2]);
      t.answerFirst(failure);
      await t.opening;
      expect(t.s.messagesError.value).toBe('');
      expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2]);
    });

    it('a load that fails before any newer list is shown still sets the error line', async () => {
      // The first load fails while the reload is still out: shown until the reload's list comes.
      const reload = deferred<Response>();
      const t = slowOpening(() => reload.promise);
      const reloading = t.servers.reloadOpenChannelHistory();
      t.answerFirst(noAnswer);
      await t.opening;
      expect(t.s.messagesError.value).toBe('Failed to load messages.');
      reload.resolve(jsonResponse(200, shown));
      await reloading;
      expect(t.s.messagesError.value).toBe('');

      // The reload fails after the first load's list was shown: it is the newer answer.
      const late = slowOpening(gatewayTimeout);
      late.answerFirst(() => jsonResponse(200, shown));
      await late.opening;
      await late.servers.reloadOpenChannelHistory();
      expect(late.s.messagesError.value).toBe('Failed to load messages.');
      expect(late.s.messages.value.map((m) => m.id)).toEqual([1, 2]);
    });

    it('the reload failing first, then the first load showing the channel, leaves no error line', async () => {
      const t = slowOpening(gatewayTimeout);
      await t.servers.reloadOpenChannelHistory();
      expect(t.s.messagesError.value).toBe('Failed to load messages.');
      t.answerFirst(() => jsonResponse(200, shown));
      await t.opening;
      expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2]);
      expect(t.s.messagesError.value).toBe('');
    });
  });

  it('live messages that arrive while the history loads are kept', async () => {
    const gate = deferred<Response>();
    const t = setupServers(() => gate.promise);
    t.s.selectedTextChannelId.value = 10;
    const load = t.servers.loadMessages(10);
    t.servers.onNewMessage(msg(9));
    gate.resolve(jsonResponse(200, { messages: [msg(7), msg(8)] }));
    await load;
    expect(t.s.messages.value.map((m) => m.id)).toEqual([7, 8, 9]);
  });

  it('leaving for no channel sends leave-channel and clears the messages', async () => {
    const t = setupServers();
    t.s.messages.value = [msg(1)];
    await t.servers.onTextChannelSelectionChange(null, 10);
    expect(t.emitted).toEqual([['leave-channel', { channelId: 10 }]]);
    expect(t.s.messages.value).toEqual([]);
    expect(t.calls).toEqual([]);
  });

  it.each([
    ['a message of the open channel', msg(2), [1, 2]],
    ['an id already listed', msg(1), [1]],
    ['another channel', msg(3, { channel_id: 11 }), [1]],
    ['a missing id', { ...msg(4), id: undefined }, [1]],
    ['a channel id that is no number', msg(5, { channel_id: 'x' as never }), [1]],
    ['no object', 'hello', [1]],
    ['null', null, [1]],
  ])('live message: %s', (_name, payload, ids) => {
    const t = setupServers();
    t.s.selectedTextChannelId.value = 10;
    t.s.messages.value = [msg(1)];
    t.servers.onNewMessage(payload);
    expect(t.s.messages.value.map((m) => m.id)).toEqual(ids);
  });

  it.each([
    ['a blank draft', '   ', 10, true, false],
    ['no channel', 'olá', null, true, false],
    ['no connection', 'olá', 10, false, false],
    ['a text', '  olá  ', 10, true, true],
  ])('sending with %s', (_name, draft, channel, connected, sent) => {
    const t = setupServers();
    if (!connected) t.s.socket.value = null;
    t.s.draft.value = draft;
    t.s.selectedTextChannelId.value = channel;
    t.servers.sendChannelMessage();
    expect(t.emitted).toEqual(sent ? [['send-message', { channelId: 10, body: 'olá' }]] : []);
    expect(t.s.draft.value).toBe(sent ? '' : draft);
    expect(t.s.messages.value).toEqual([]);
  });

  it('a live message extends the tail group; a history load regroups once', async () => {
    const t = setupServers(() => jsonResponse(200, { messages: [msg(1), msg(2, { author_user_id: 1 }), msg(3, { author_user_id: 1 })] }));
    t.s.selectedTextChannelId.value = 10;
    await t.servers.loadMessages(10);
    const groups = t.servers.channelMessageGroups.value;
    const [first, tail] = groups;
    t.servers.onNewMessage(msg(4, { author_user_id: 1 }));
    t.servers.onNewMessage(msg(5));
    t.servers.onNewMessage(msg(5));
    expect(t.servers.channelMessageGroups.value).toBe(groups);
    expect(groups[0]).toBe(first);
    expect(groups[1]).toBe(tail);
    expect(groups.map((g) => g.messages.map((m) => m.id))).toEqual([[1], [2, 3, 4], [5]]);

    await t.servers.loadMessages(10);
    expect(t.servers.channelMessageGroups.value).not.toBe(groups);
    expect(t.servers.channelMessageGroups.value.map((g) => g.messages.map((m) => m.id))).toEqual([[1], [2, 3]]);
    t.servers.onNewMessage(msg(4));
    expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 2, 3, 4]);
  });

  it('a list merged in place of the shown one regroups, and its ids are the listed ones', () => {
    const t = setupServers();
    t.s.selectedTextChannelId.value = 10;
    t.s.messages.value = [msg(1), msg(2)];
    t.s.messages.value = [msg(1), msg(7, { author_user_id: 1 }), msg(2)];
    expect(t.servers.channelMessageGroups.value.map((g) => g.messages.map((m) => m.id))).toEqual([[1], [7], [2]]);
    t.servers.onNewMessage(msg(7));
    t.servers.onNewMessage({ ...msg(8), id: '8' });
    t.servers.onNewMessage(msg(8));
    expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 7, 2, '8']);
  });

  it('the groups follow the messages and mark the user’s own ones', () => {
    const t = setupServers();
    t.s.messages.value = [msg(1, { author_user_id: 1 }), msg(2, { author_user_id: 1 }), msg(3)];
    expect(t.servers.channelMessageGroups.value.map((g) => g.messages.map((m) => m.author_label))).toEqual([
      ['Tu', 'Tu'],
      ['bruno'],
    ]);
  });
});

describe('sent messages that do not come back', () => {
  afterEach(() => vi.useRealTimers());

  /** Signed in as user 1 in channel 10, with a fake clock. */
  function chat(responder?: Parameters<typeof setupServers>[0]) {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const t = setupServers(responder);
    t.s.selectedTextChannelId.value = 10;
    const send = (text: string) => {
      t.s.draft.value = text;
      t.servers.sendChannelMessage();
    };
    const own = (id: number, body: string, extra = {}) => msg(id, { author_user_id: 1, body, ...extra });
    return { ...t, send, own };
  }

  it('a send not echoed within the bound is reported and its text given back to the empty composer', () => {
    const t = chat();
    t.send('primeira');
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS - 1);
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.draft.value).toBe('');
    vi.advanceTimersByTime(1);
    expect(t.servers.unsentTexts.value).toEqual(['primeira']);
    expect(t.s.draft.value).toBe('primeira');
    expect(t.s.messages.value).toEqual([]);
  });

  it('a late echo shows the message once, withdraws the report and takes back the text it gave', () => {
    const t = chat();
    t.send('tarde');
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.s.draft.value).toBe('tarde');
    t.servers.onNewMessage(t.own(5, 'tarde'));
    t.servers.onNewMessage(t.own(5, 'tarde'));
    expect(t.s.messages.value.map((m) => m.id)).toEqual([5]);
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.draft.value).toBe('');
  });

  it('with text in the composer the lost text is kept beside it, shown in its own channel only', () => {
    const t = chat();
    t.send('perdida');
    t.s.draft.value = 'a escrever';
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.s.draft.value).toBe('a escrever');
    expect(t.servers.unsentTexts.value).toEqual(['perdida']);
    t.s.selectedTextChannelId.value = 11;
    expect(t.servers.unsentTexts.value).toEqual([]);
    t.s.selectedTextChannelId.value = 10;
    expect(t.servers.unsentTexts.value).toEqual(['perdida']);
    // A late echo leaves a composer that holds another text alone.
    t.servers.onNewMessage(t.own(6, 'perdida'));
    expect(t.s.draft.value).toBe('a escrever');
    expect(t.servers.unsentTexts.value).toEqual([]);
  });

  it('an echo in time, in whichever channel is open, reports nothing; nor does a send the reconnect reload finds', async () => {
    let history = [msg(1)];
    const t = chat(() => jsonResponse(200, { messages: history }));
    t.send('a tempo');
    t.s.selectedTextChannelId.value = 12;
    t.servers.onNewMessage(t.own(7, 'a tempo'));
    expect(t.s.messages.value).toEqual([]);
    t.s.selectedTextChannelId.value = 10;
    await t.servers.loadMessages(10);
    t.send('na volta');
    history = [msg(1), t.own(8, 'na volta')];
    await t.servers.reloadOpenChannelHistory();
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS * 2);
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.draft.value).toBe('');
    expect(t.s.messages.value.map((m) => m.id)).toEqual([1, 8]);
  });

  it('a reported send that the channel’s history holds when it opens again is withdrawn; an older equal text is no echo', async () => {
    let history = [msg(3, { author_user_id: 1, body: 'de novo' })];
    const t = chat(() => jsonResponse(200, { messages: history }));
    await t.servers.loadMessages(10);
    t.send('de novo');
    t.s.selectedTextChannelId.value = 11;
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    t.s.selectedTextChannelId.value = 10;
    await t.servers.loadMessages(10);
    expect(t.servers.unsentTexts.value).toEqual(['de novo']);
    history = [...history, msg(9, { author_user_id: 1, body: 'de novo' })];
    await t.servers.loadMessages(10);
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.messages.value.map((m) => m.id)).toEqual([3, 9]);
  });

  it.each([
    ['while its history loads', false, false],
    ['while its history loads again, after it was shown and left', false, true],
    ['after its history failed', true, false],
  ])('a send made %s is settled by its live echo only, not by an older equal text in a history', async (_when, fails, shownBefore) => {
    const history = { messages: [msg(3, { author_user_id: 1, body: 'ok' })] };
    const held = deferred<Response>();
    let hold = false;
    const t = chat(() => {
      if (!hold) return jsonResponse(200, history);
      hold = false;
      return held.promise;
    });
    if (shownBefore) {
      await t.servers.onTextChannelSelectionChange(10, null);
      await t.servers.onTextChannelSelectionChange(null, 10);
    }
    hold = true;
    const opening = t.servers.onTextChannelSelectionChange(10, null);
    if (fails) {
      held.resolve(new Response('<html>503</html>', { status: 503 }));
      await opening;
    }
    t.send('ok');
    held.resolve(jsonResponse(200, history));
    await opening;
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual(['ok']);
    expect(t.s.draft.value).toBe('ok');
    await t.servers.reloadOpenChannelHistory();
    expect(t.servers.unsentTexts.value).toEqual(['ok']);
    expect(t.s.draft.value).toBe('ok');
    t.servers.onNewMessage(t.own(12, 'ok'));
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.draft.value).toBe('');
    expect(t.s.messages.value.map((m) => m.id)).toEqual([3, 12]);
    // The history is shown now: a later send that a reload finds is settled by it.
    t.send('depois');
    history.messages = [...history.messages, t.own(13, 'depois')];
    await t.servers.reloadOpenChannelHistory();
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual([]);
  });

  it('a text reported twice and sent again once settles one report; the other stays shown', () => {
    const t = chat();
    t.send('sim');
    t.send('sim');
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual(['sim', 'sim']);
    expect(t.s.draft.value).toBe('sim');
    // Enter on the text given back.
    t.servers.sendChannelMessage();
    expect(t.emitted.filter(([event]) => event === 'send-message')).toHaveLength(3);
    expect(t.servers.unsentTexts.value).toEqual(['sim']);
    expect(t.s.draft.value).toBe('');
    // The copy sent again comes back: the report of the one that never went stays, and no other comes.
    t.servers.onNewMessage(t.own(5, 'sim'));
    expect(t.servers.unsentTexts.value).toEqual(['sim']);
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual(['sim']);
    expect(t.s.draft.value).toBe('');
    expect(t.s.messages.value.map((m) => m.id)).toEqual([5]);
    // Sent once more and come back, nothing is left.
    t.send('sim');
    expect(t.servers.unsentTexts.value).toEqual([]);
    t.servers.onNewMessage(t.own(6, 'sim'));
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual([]);
  });

  it('a text given back and sent again is no longer in the composer: a late echo of its other report leaves a new text alone', () => {
    const t = chat();
    t.send('sim');
    vi.advanceTimersByTime(1000);
    t.send('sim');
    t.s.draft.value = 'outra coisa';
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS - 1000);
    // The first is reported while the composer holds other text: nothing given back.
    expect(t.s.draft.value).toBe('outra coisa');
    t.s.draft.value = '';
    vi.advanceTimersByTime(1000);
    expect(t.servers.unsentTexts.value).toEqual(['sim', 'sim']);
    expect(t.s.draft.value).toBe('sim');
    // Enter on the text given back, then the user writes the same text anew.
    t.servers.sendChannelMessage();
    t.s.draft.value = 'sim';
    // The second send was stored after all: its echo withdraws its report and keeps what is typed.
    t.servers.onNewMessage(t.own(5, 'sim', { id: 5 }));
    t.servers.onNewMessage(t.own(6, 'sim', { id: 6 }));
    expect(t.servers.unsentTexts.value).toEqual([]);
    expect(t.s.draft.value).toBe('sim');
  });

  it('a send made while the connection is down waits in its queue: the bound runs from the connect', () => {
    const t = chat();
    const connectListeners: (() => void)[] = [];
    const socket = t.s.socket.value as unknown as Record<string, unknown>;
    socket.connected = false;
    socket.once = (event: string, fn: () => void) => event === 'connect' && connectListeners.push(fn);
    t.send('na fila');
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS * 4);
    expect(t.servers.unsentTexts.value).toEqual([]);
    socket.connected = true;
    for (const fn of connectListeners) fn();
    vi.advanceTimersByTime(SEND_ECHO_BOUND_MS);
    expect(t.servers.unsentTexts.value).toEqual(['na fila']);
  });
});

describe('server settings', () => {
  const members = (serverId: number) => ({
    owner: { id: serverId * 10, email: `o${serverId}@x.test`, username: `dono${serverId}` },
    members: [{ id: serverId * 10 + 1, email: `m${serverId}@x.test`, username: `m${serverId}`, role: 'member' }],
  });

  it('opening another server’s settings never shows the previous server’s owner and members', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
    const t = setupServers(({ path }) => {
      const d = deferred<Response>();
      pending.set(path, d);
      return d.promise;
    });
    t.s.servers.value = [server(1), server(2)];
    t.s.activeKey.value = 1;
    const first = t.servers.openServerSettings();
    pending.get('/api/servers/1/members')!.resolve(jsonResponse(200, members(1)));
    await first;
    expect(t.s.serverSettingsOwner.value?.username).toBe('dono1');

    // A second opening of server 1 is slow; meanwhile the user opens server 2's settings.
    const again = t.servers.openServerSettings();
    t.s.activeKey.value = 2;
    const second = t.servers.openServerSettings();
    expect(t.s.serverSettingsOwner.value).toBeNull();
    expect(t.s.serverSettingsMembers.value).toEqual([]);
    pending.get('/api/servers/1/members')!.resolve(jsonResponse(200, members(1)));
    await again;
    expect(t.s.serverSettingsOwner.value).toBeNull();
    pending.get('/api/servers/2/members')!.resolve(jsonResponse(200, members(2)));
    await second;
    expect(t.s.serverSettingsOwner.value?.username).toBe('dono2');
    expect(t.s.serverSettingsMembers.value.map((m) => m.id)).toEqual([21]);
  });

  it.each([
    ['white space runs collapsed to the current name', '  S1  ', undefined, ''],
    ['blanks only', '   ', undefined, 'Indica um nome entre 1 e 80 caracteres.'],
    ['longer than 80 characters', 'x'.repeat(81), undefined, 'Indica um nome entre 1 e 80 caracteres.'],
  ])('rename with %s sends nothing', async (_name, draft, _x, error) => {
    const t = setupServers();
    t.s.servers.value = [server(1)];
    t.s.activeKey.value = 1;
    t.s.serverSettingsNameDraft.value = draft;
    await t.servers.saveServerName();
    expect(t.calls).toEqual([]);
    expect(t.s.serverSettingsError.value).toBe(error);
  });

  it('a rename sends the collapsed name and shows the answer’s name in the list at once', async () => {
    const t = setupServers(() => jsonResponse(200, { server: { id: 1, name: 'Clube Novo' } }));
    t.s.servers.value = [server(1)];
    t.s.activeKey.value = 1;
    t.s.serverSettingsNameDraft.value = ' Clube \t  Novo ';
    await t.servers.saveServerName();
    expect(t.calls[0]).toMatchObject({ method: 'PATCH', path: '/api/servers/1', body: { name: 'Clube Novo' } });
    expect(t.s.servers.value[0].name).toBe('Clube Novo');
    expect(t.s.serverSettingsNameDraft.value).toBe('Clube Novo');
    expect(t.s.serverRenameBusy.value).toBe(false);
  });

  it.each([
    ['the current role', 'member', false],
    ['an unknown role', 'owner', false],
  ])('choosing %s sends nothing', async (_name, role) => {
    const t = setupServers();
    t.s.activeKey.value = 1;
    await t.servers.updateMemberRole({ id: 5, email: 'e', username: 'u', role: 'member' }, role);
    expect(t.calls).toEqual([]);
  });

  it('a refused role change keeps the stored role and shows the message', async () => {
    const t = setupServers(() => jsonResponse(403, {}));
    t.s.activeKey.value = 1;
    const member = { id: 5, email: 'e', username: 'u', role: 'member' as const };
    t.s.serverSettingsMembers.value = [member];
    await t.servers.updateMemberRole(member, 'moderator');
    expect(t.s.serverSettingsMembers.value[0].role).toBe('member');
    expect(t.s.serverSettingsError.value).toBe('Não foi possível atualizar a função.');
  });

  it('a role change stores the answered role and reloads the list silently', async () => {
    const t = setupServers(({ method }) =>
      jsonResponse(200, method === 'PATCH' ? { member: { id: 5, role: 'moderator' } } : { servers: [server(1)] }),
    );
    t.s.activeKey.value = 1;
    const member = { id: 5, email: 'e', username: 'u', role: 'member' as const };
    t.s.serverSettingsMembers.value = [member];
    t.s.loadError.value = 'fica';
    await t.servers.updateMemberRole(member, 'moderator');
    expect(t.calls.map((c) => `${c.method} ${c.path}`)).toEqual(['PATCH /api/servers/1/members/5', 'GET /api/servers']);
    expect(t.calls[0].body).toEqual({ role: 'moderator' });
    expect(t.s.serverSettingsMembers.value[0].role).toBe('moderator');
    expect(t.s.loadError.value).toBe('fica');
  });

  it.each([
    ['with the member it appends it', { member: { id: 6, email: 'n@x.test', username: 'n', role: 'member' } }, 1],
    ['without it the members are reloaded', {}, 2],
  ])('adding a member %s and empties the search', async (_name, answer, calls) => {
    const t = setupServers(({ method }) =>
      jsonResponse(200, method === 'POST' ? answer : { owner: null, members: [{ id: 6, email: 'n@x.test', username: 'n', role: 'member' }] }),
    );
    t.s.activeKey.value = 1;
    t.s.inviteSearchQuery.value = 'nn';
    await t.servers.inviteServerMember('  n@x.test ');
    expect(t.calls[0].body).toEqual({ email: 'n@x.test' });
    expect(t.calls).toHaveLength(calls);
    expect(t.s.serverSettingsMembers.value.map((m) => m.id)).toEqual([6]);
    expect(t.s.inviteSearchQuery.value).toBe('');
    expect(t.s.inviteBusy.value).toBe(false);
  });

  it('removing a member drops it from the list', async () => {
    const t = setupServers(() => jsonResponse(200, {}));
    t.s.activeKey.value = 1;
    t.s.serverSettingsMembers.value = [
      { id: 5, email: 'a', username: 'a', role: 'member' },
      { id: 6, email: 'b', username: 'b', role: 'moderator' },
    ];
    await t.servers.removeServerMember(5);
    expect(t.calls[0]).toMatchObject({ method: 'DELETE', path: '/api/servers/1/members/5' });
    expect(t.s.serverSettingsMembers.value.map((m) => m.id)).toEqual([6]);
  });

  it('only the answer to the latest search of the current text is shown', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<Response>>>();
    const t = setupServers(({ path }) => {
      const d = deferred<Response>();
      pending.set(decodeURIComponent(path), d);
      return d.promise;
    });
    t.s.inviteSearchQuery.value = 'an';
    const first = t.servers.runInviteUserSearch('an');
    t.s.inviteSearchQuery.value = 'ana';
    const second = t.servers.runInviteUserSearch('ana');
    pending.get('/api/users/search?q=ana&scope=all')!.resolve(jsonResponse(200, { users: [{ id: 3, email: 'ana@x', username: 'ana' }] }));
    await second;
    pending.get('/api/users/search?q=an&scope=all')!.resolve(jsonResponse(200, { users: [] }));
    await first;
    expect(t.s.inviteSearchResults.value.map((u) => u.id)).toEqual([3]);
    expect(t.s.inviteSearchLoading.value).toBe(false);
  });

  it('an answer that arrives while a new wait for the same text is pending leaves the search running', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // Reading an answer's body takes turns of the event loop, not only microtasks.
    const settle = async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    };
    try {
      const answers: ReturnType<typeof deferred<Response>>[] = [];
      const t = setupServers(() => {
        answers.push(deferred<Response>());
        return answers[answers.length - 1].promise;
      });
      t.s.serverSettingsOpen.value = true;
      const type = (text: string) => {
        t.s.inviteSearchQuery.value = text;
        t.servers.onInviteSearchQueryChange();
      };
      type('ana');
      vi.advanceTimersByTime(inviteSearchDebounceMs);
      expect(answers).toHaveLength(1);
      type('anab');
      type('ana');
      answers[0].resolve(jsonResponse(200, { users: [{ id: 3, email: 'ana@x', username: 'ana' }] }));
      await settle();
      expect(t.s.inviteSearchLoading.value).toBe(true);
      vi.advanceTimersByTime(inviteSearchDebounceMs);
      expect(answers).toHaveLength(2);
      answers[1].resolve(jsonResponse(200, { users: [{ id: 4, email: 'ana4@x', username: 'ana4' }] }));
      await settle();
      expect(t.s.inviteSearchLoading.value).toBe(false);
      expect(t.s.inviteSearchResults.value.map((u) => u.id)).toEqual([4]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('server icon', () => {
  const fileEvent = (file: File) => {
    const input = document.createElement('input');
    input.type = 'file';
    Object.defineProperty(input, 'files', { value: [file] });
    return { target: input } as unknown as Event;
  };

  it('a file that is not an image shows the message and opens no cropper', () => {
    const t = setupServers();
    t.servers.onServerIconFile(fileEvent(new File(['x'], 'a.txt', { type: 'text/plain' })));
    expect(t.s.serverSettingsError.value).toBe('Escolhe um ficheiro de imagem.');
    expect(t.s.serverIconCropModalOpen.value).toBe(false);
  });

  it('an upload sends the image as "avatar", updates the list entry and the cache bust, and closes the cropper', async () => {
    const t = setupServers(() => jsonResponse(200, { server: { id: 1, icon_url: ' /storage/img/server/1.webp ' } }));
    t.s.servers.value = [server(1)];
    t.s.activeKey.value = 1;
    t.s.serverIconCropModalOpen.value = true;
    const cleared: string[] = [];
    t.s.serverWorkspaceRef.value = { clearServerIconFile: () => cleared.push('x') };
    await t.servers.onServerIconCropConfirm(new Blob(['png'], { type: 'image/webp' }));
    const form = t.calls[0].body as FormData;
    expect(t.calls[0]).toMatchObject({ method: 'POST', path: '/api/servers/1/icon' });
    expect((form.get('avatar') as File).name).toBe('server-icon.webp');
    expect(t.s.servers.value[0].icon_url).toBe('/storage/img/server/1.webp');
    expect(t.s.serverIconBust.value).toBeGreaterThan(0);
    expect(t.s.serverIconCropModalOpen.value).toBe(false);
    expect(cleared).toEqual(['x']);
    expect(t.s.serverIconUploading.value).toBe(false);
  });

  it('a failed upload leaves the cropper open with the message', async () => {
    const t = setupServers(() => jsonResponse(413, {}));
    t.s.activeKey.value = 1;
    t.s.serverIconCropModalOpen.value = true;
    await t.servers.onServerIconCropConfirm(new Blob(['png'], { type: 'image/png' }));
    expect(t.s.serverIconCropModalOpen.value).toBe(true);
    expect(t.s.serverSettingsError.value).toBe('Falha no envio da imagem.');
  });
});

describe('member search debounce', () => {
  afterEach(() => vi.useRealTimers());

  function setup() {
    vi.useFakeTimers();
    const t = setupServers(() => jsonResponse(200, { users: [{ id: 3, email: 'ana2@x', username: 'ana2' }] }));
    t.s.serverSettingsOpen.value = true;
    const type = (q: string) => {
      t.s.inviteSearchQuery.value = q;
      t.servers.onInviteSearchQueryChange();
    };
    return { t, type };
  }

  it('shows loading at once and searches the trimmed, encoded text 400 ms after the last change', async () => {
    const { t, type } = setup();
    type('an');
    expect(t.s.inviteSearchLoading.value).toBe(true);
    await vi.advanceTimersByTimeAsync(inviteSearchDebounceMs - 10);
    type(' an&a ');
    await vi.advanceTimersByTimeAsync(inviteSearchDebounceMs - 1);
    expect(t.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.calls.map((c) => c.path)).toEqual(['/api/users/search?q=an%26a&scope=all']);
    expect(t.s.inviteSearchResults.value.map((u) => u.id)).toEqual([3]);
    expect(t.s.inviteSearchLoading.value).toBe(false);
    expect(t.s.inviteSearchTimerRef.value).toBeNull();
  });

  it.each(['', ' a ', 'a'])('%j sends nothing and empties the results', async (q) => {
    const { t, type } = setup();
    type('ana');
    t.s.inviteSearchResults.value = [{ id: 9, email: 'z', username: 'z' }];
    type(q);
    await vi.advanceTimersByTimeAsync(inviteSearchDebounceMs * 2);
    expect(t.calls).toEqual([]);
    expect(t.s.inviteSearchResults.value).toEqual([]);
    expect(t.s.inviteSearchLoading.value).toBe(false);
  });

  it('starts nothing while the settings are closed, and closing cancels a pending search', async () => {
    const { t, type } = setup();
    type('ana');
    t.servers.resetInviteSearch();
    t.s.serverSettingsOpen.value = false;
    type('bruno');
    await vi.advanceTimersByTimeAsync(inviteSearchDebounceMs * 2);
    expect(t.calls).toEqual([]);
    expect(t.s.inviteSearchLoading.value).toBe(false);
  });
});
