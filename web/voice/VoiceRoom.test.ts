import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import type { Socket } from 'socket.io-client';
import VoiceRoom from './VoiceRoom.vue';
// Imported with the file: compiling the whole server pane inside the test ran past its time limit on a busy machine.
import ServerWorkspace from '../servers/ServerWorkspace.vue';
import { FakePc, FakeSocket } from './rtcFakes';
import { asStream, fakeGate, FakeStream, FakeTrack, micStream } from './testFakes';
import { createVoiceRtc } from './voiceRtc';

const peers = [
  { userId: 2, email: 'b@x.test', username: 'bruno', avatar_url: null },
  { userId: 3, email: 'c@x.test', username: '', avatar_url: null },
];

function room(props: Record<string, unknown> = {}) {
  return mount(VoiceRoom, {
    props: {
      joinedVoiceChannelId: 20,
      voicePeers: peers,
      accountUserId: 1,
      accountDisplayName: 'ana',
      isPeerSharingScreen: (id: unknown) => id === 2,
      ...props,
    },
  });
}

describe('VoiceRoom', () => {
  it.each([
    [{ micMuted: false, isScreenSharing: false }, 'Silenciar microfone', 'Compartilhar tela', false],
    [{ micMuted: true, isScreenSharing: true }, 'Ativar microfone', 'Parar de compartilhar tela', true],
  ])('with %j labels the actions and reports them', async (state, micLabel, screenLabel, stopping) => {
    const w = room(state);
    const mic = w.get('.btn-mic');
    const screen = w.get('.btn-screen');
    expect(mic.attributes('aria-label')).toBe(micLabel);
    expect(mic.classes('btn-mic--muted')).toBe(state.micMuted);
    expect(screen.attributes('aria-label')).toBe(screenLabel);
    expect(screen.classes('btn-screen-stop')).toBe(stopping);
    expect(w.get('.local-screen-wrap').isVisible()).toBe(state.isScreenSharing);
    await mic.trigger('click');
    await screen.trigger('click');
    await w.get('.voice-leave').trigger('click');
    await w.get('.local-screen-close').trigger('click');
    expect(w.emitted('toggle-mic')).toHaveLength(1);
    expect(w.emitted('toggle-screen-share')).toEqual([[!state.isScreenSharing], [false]]);
    expect(w.emitted('leave-voice')).toHaveLength(1);
  });

  it('lists the user first, then the members; only sharers get a watch button', async () => {
    const w = room({ isWatchingScreen: (id: unknown) => id === 2, watchingScreenUserIds: [2] });
    const rows = w.findAll('.voice-peer');
    expect(rows.map((r) => r.find('.voice-peer__name').text())).toEqual(['ana (Você)', 'bruno', 'c@x.test']);
    expect(rows[0].classes()).toContain('self');
    expect(rows[2].find('.btn-watch').exists()).toBe(false);
    const watch = rows[1].get('.btn-watch');
    expect(watch.text()).toBe('Deixar de assistir');
    await watch.trigger('click');
    expect(w.emitted('toggle-watch-sharer')).toEqual([[2]]);
    expect(w.get('.voice-peers-wrap').classes()).toContain('voice-peers-wrap--with-remote');
  });

  it('shows the error line only when there is one and exposes its media parents', () => {
    expect(room().find('.msg-error').exists()).toBe(false);
    const w = room({ voiceJoinError: 'Não foi possível usar o microfone. Verifica as permissões do browser.' });
    expect(w.get('.msg-error').text()).toContain('microfone');
    const exposed = w.vm as unknown as Record<string, () => HTMLElement>;
    expect(exposed.getRemoteAudioParent().classList.contains('remote-audios')).toBe(true);
    expect(exposed.getRemoteVideoParent().getAttribute('aria-label')).toBe('Ecrãs que escolheste assistir');
    expect(exposed.getLocalScreenPreviewEl().tagName).toBe('VIDEO');
  });
});

describe('the voice room inside the server pane', () => {
  /** The engine as the shell makes it (its own audio host, the workspace's media parents), in a call with bruno. */
  async function inCallWith(exposed: Record<string, () => HTMLElement | null>) {
    const pcs: FakePc[] = [];
    const socket = new FakeSocket() as unknown as Socket;
    const rtc = createVoiceRtc(
      { getLocalUserId: () => 1, getRemoteAudioParent: () => exposed.getRemoteAudioParent(), getRemoteVideoParent: () => exposed.getRemoteVideoParent() },
      {
        createPeerConnection: (c) => {
          const pc = new FakePc(c);
          pcs.push(pc);
          return pc as unknown as RTCPeerConnection;
        },
        getUserMedia: async () => asStream(micStream()),
        getSupportedConstraints: () => ({}),
        createGate: fakeGate,
      },
    );
    rtc.attachSignaling(socket);
    await rtc.startAsJoiner(socket, 20, [peers[0]]);
    return { rtc, pcs };
  }

  it('stays mounted, hidden, while a text channel or the settings are shown; remote speech plays on from the document', async () => {
    const w = mount(ServerWorkspace, { props: { joinedVoiceChannelId: 20, canManageServerSettings: true }, attachTo: document.body });
    const exposed = w.vm as unknown as Record<string, () => HTMLElement | null>;
    const { rtc, pcs } = await inCallWith(exposed);
    const speech = new FakeStream([new FakeTrack('audio')]);
    pcs[0].fireTrack(speech.tracks[0], [speech]);
    const played = () => [...document.querySelectorAll('audio')].find((a) => a.getAttribute('data-remote-user') === '2');
    for (const props of [{ selectedTextChannelId: 10 }, { selectedTextChannelId: null, serverSettingsOpen: true }]) {
      await w.setProps(props);
      expect(w.get('.voice-room').isVisible()).toBe(false);
      expect(played()?.isConnected).toBe(true);
      expect(played()?.srcObject).toBe(speech);
      expect(played()?.autoplay).toBe(true);
    }
    await w.setProps({ serverSettingsOpen: false });
    expect(w.get('.voice-room').isVisible()).toBe(true);
    expect(w.find('.server-workspace__hint').exists()).toBe(false);
    await w.setProps({ joinedVoiceChannelId: null });
    expect(w.find('.voice-room').exists()).toBe(false);
    expect(exposed.getRemoteAudioParent()).toBeNull();
    expect(played()?.isConnected).toBe(true);
    await rtc.dispose();
    expect(played()).toBeUndefined();
    w.unmount();
    expect(w.find('.server-workspace__hint').exists()).toBe(true);
  });

  it('signing out while watching a screen: the pane goes first, then the engine, and nothing of the tile stays', async () => {
    const w = mount(ServerWorkspace, { props: { joinedVoiceChannelId: 20 }, attachTo: document.body });
    const exposed = w.vm as unknown as Record<string, () => HTMLElement | null>;
    const { rtc, pcs } = await inCallWith(exposed);
    // Full-screen listeners the document holds, by event.
    const held = new Map<string, Set<unknown>>();
    const add = document.addEventListener.bind(document);
    const remove = document.removeEventListener.bind(document);
    const spyAdd = vi.spyOn(document, 'addEventListener').mockImplementation((type: string, fn: unknown, o?: unknown) => {
      if (!held.has(type)) held.set(type, new Set());
      held.get(type)!.add(fn);
      add(type, fn as EventListener, o as boolean);
    });
    const spyRemove = vi.spyOn(document, 'removeEventListener').mockImplementation((type: string, fn: unknown, o?: unknown) => {
      held.get(type)?.delete(fn);
      remove(type, fn as EventListener, o as boolean);
    });
    try {
      const screen = new FakeStream([new FakeTrack('video')]);
      pcs[0].fireTrack(screen.tracks[0], [screen]);
      rtc.watchRemoteScreen(2);
      const tile = document.querySelector('.remote-video-wrap');
      expect(tile).not.toBeNull();
      expect(held.get('fullscreenchange')?.size).toBe(1);
      w.unmount();
      await rtc.dispose();
      expect(held.get('fullscreenchange')?.size).toBe(0);
      expect(held.get('webkitfullscreenchange')?.size).toBe(0);
      expect((tile!.querySelector('video') as HTMLVideoElement).srcObject).toBeNull();
    } finally {
      spyAdd.mockRestore();
      spyRemove.mockRestore();
    }
  });
});
