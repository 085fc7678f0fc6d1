import { afterEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import type { Member } from '../core/apiTypes';
import ChannelChat from './ChannelChat.vue';
import CreateServerHubModal from './CreateServerHubModal.vue';
import ServerChannelsPanel from './ServerChannelsPanel.vue';
import ServerSettings from './ServerSettings.vue';
import ServerWorkspace from './ServerWorkspace.vue';
import { buildChannelMessageGroups } from './messageGroups';
import { msg, server, text, voice } from './testSupport';

afterEach(() => document.body.replaceChildren());

const member = (id: number, role: Member['role'], username = `m${id}`): Member => ({
  id,
  email: `${username}@x.test`,
  username,
  role,
});

describe('ServerChannelsPanel', () => {
  const panel = (props: Record<string, unknown> = {}) =>
    mount(ServerChannelsPanel, {
      props: {
        activeServer: server(1, { name: '<i>Clube</i>' }),
        textChannels: [text(1, 'geral'), text(2, '<b>x</b>')],
        voiceChannels: [voice(3, 'sala')],
        voiceOccupancyForChannel: (id: unknown) => (id === 3 ? 2 : 0),
        ...props,
      },
    });

  it('shows names as text and the occupancy badge; members see no settings row and no delete buttons', () => {
    const w = panel();
    expect(w.attributes('aria-label')).toBe('Channels in <i>Clube</i>');
    expect(w.find('.server-panel__head').text()).toBe('<i>Clube</i>');
    expect(w.findAll('.channel-row__name').map((n) => n.text())).toEqual(['geral', '<b>x</b>', 'sala']);
    expect(w.find('b').exists()).toBe(false);
    expect(w.find('.channel-row__badge').text()).toBe('2');
    expect(w.text()).not.toContain('Configuracoes');
    expect(w.findAll('.channel-delete')).toHaveLength(0);
  });

  it('managers get the settings row and a delete button per channel that does not select the row', async () => {
    const w = panel({ canManageServerSettings: true });
    expect(w.findAll('.channel-delete').map((b) => b.attributes('aria-label'))).toEqual([
      'Eliminar canal de texto',
      'Eliminar canal de texto',
      'Eliminar canal de voz',
    ]);
    await w.findAll('.channel-delete')[2].trigger('click');
    await w.findAll('.channel-row')[0].trigger('click');
    expect(w.emitted('confirm-delete-channel')).toEqual([[voice(3, 'sala')]]);
    expect(w.emitted('select-text-channel')).toBeUndefined();
    expect(w.emitted('select-voice-channel')).toBeUndefined();
    expect(w.emitted('open-server-settings')).toHaveLength(1);
  });

  it.each([
    ['a text channel', { selectedTextChannelId: 2 }, ['<b>x</b>']],
    ['a text channel while a voice channel is selected', { selectedTextChannelId: 2, selectedVoiceChannelId: 3 }, ['sala']],
    ['the joined voice channel', { joinedVoiceChannelId: 3 }, ['sala']],
    ['anything while the settings are open', { selectedTextChannelId: 2, serverSettingsOpen: true }, []],
  ])('marks %s', (_name, props, names) => {
    const w = panel(props);
    expect(w.findAll('.channel-item--selected .channel-row__name').map((n) => n.text())).toEqual(names);
  });
});

describe('ChannelChat', () => {
  const groups = buildChannelMessageGroups(
    [msg(1, { body: '<img src=x onerror=alert(1)>' }), msg(2), msg(3, { author_user_id: 1 })],
    { userId: 1, username: 'ana', email: 'ana@x.test' },
  );

  it('renders bodies and names as text, one headline per card', () => {
    const w = mount(ChannelChat, { props: { channelMessageGroups: groups } });
    expect(w.findAll('.chat-card')).toHaveLength(2);
    expect(w.findAll('.chat-row__author').map((a) => a.text())).toEqual(['bruno', 'Tu']);
    expect(w.findAll('.chat-row__body').map((b) => b.text())).toEqual(['<img src=x onerror=alert(1)>', 'm2', 'm3']);
    expect(w.find('img[src="x"]').exists()).toBe(false);
  });

  it('isolates each author name, so that its direction does not run into the time beside it', () => {
    const mixed = buildChannelMessageGroups([msg(1, { author_username: 'שרה 2' })], { userId: 1, username: 'ana', email: 'ana@x.test' });
    const w = mount(ChannelChat, { props: { channelMessageGroups: mixed } });
    const author = w.get('.chat-row__author');
    expect(author.element.tagName).toBe('BDI');
    expect(author.text()).toBe('שרה 2');
    expect(author.element.parentElement!.textContent).toContain(msg(1).created_at);
    expect(author.element.textContent).not.toContain(msg(1).created_at);
  });

  it('shows the texts that were not sent under "Falha ao enviar.", as text; nothing without them', () => {
    const w = mount(ChannelChat, { props: { unsentTexts: ['<b>um</b>', 'dois'] } });
    expect(w.get('.chat__unsent .chat__error').text()).toBe('Falha ao enviar.');
    expect(w.findAll('.chat__unsent-text').map((p) => p.text())).toEqual(['<b>um</b>', 'dois']);
    expect(w.find('.chat__unsent b').exists()).toBe(false);
    expect(mount(ChannelChat).find('.chat__unsent').exists()).toBe(false);
  });

  it.each([
    ['', true],
    ['   ', true],
    ['olá', false],
  ])('with draft %j the send button disabled is %s', async (draft, disabled) => {
    const w = mount(ChannelChat, { props: { draft } });
    const input = w.get('input');
    expect(input.attributes('placeholder')).toBe('Message this channel');
    expect(input.attributes('maxlength')).toBe('2000');
    expect(w.get('button').attributes('disabled') !== undefined).toBe(disabled);
    await w.get('form').trigger('submit');
    expect(w.emitted('send-channel-message')?.length ?? 0).toBe(disabled ? 0 : 1);
  });
});

describe('ServerWorkspace', () => {
  it.each([
    ['settings for a manager', { canManageServerSettings: true, serverSettingsOpen: true, selectedTextChannelId: 1 }, 'Nome do servidor'],
    ['the chat when the settings are open for a non-manager', { serverSettingsOpen: true, selectedTextChannelId: 1 }, 'Send'],
    ['the hint without a channel', {}, 'This hub has no text channels yet.'],
  ])('shows %s', (_name, props, textShown) => {
    const w = mount(ServerWorkspace, { props });
    expect(w.text()).toContain(textShown);
  });

  it('a call with no text channel shows no hint', () => {
    const w = mount(ServerWorkspace, { props: { joinedVoiceChannelId: 3 } });
    expect(w.text()).not.toContain('This hub has no text channels yet.');
  });

  it('during a call the voice room stays mounted, hidden, while a text channel fills the pane', async () => {
    const w = mount(ServerWorkspace, { props: { joinedVoiceChannelId: 3, selectedTextChannelId: 1 } });
    const exposed = w.vm as unknown as { getRemoteAudioParent(): HTMLElement | null };
    const audioParent = exposed.getRemoteAudioParent();
    expect(audioParent).not.toBeNull();
    expect(w.text()).toContain('Send');
    await w.setProps({ selectedTextChannelId: null });
    expect(exposed.getRemoteAudioParent()).toBe(audioParent);
    await w.setProps({ joinedVoiceChannelId: null });
    expect(exposed.getRemoteAudioParent()).toBeNull();
  });
});

describe('ServerSettings', () => {
  const settings = (props: Record<string, unknown> = {}) =>
    mount(ServerSettings, {
      props: {
        activeServer: server(1),
        serverSettingsOwner: { id: 9, email: 'dono@x.test', username: '<b>dono</b>' },
        serverSettingsMembers: [member(5, 'member', '<script>x</script>'), member(6, 'moderator')],
        canDeleteServer: true,
        ...props,
      },
    });

  it('a role choice always shows the stored role and reports the chosen one', async () => {
    const w = settings();
    const select = w.get<HTMLSelectElement>('select[aria-label="Funcao do membro"]');
    await select.setValue('moderator');
    expect(w.emitted('update-member-role')).toEqual([[{ member: member(5, 'member', '<script>x</script>'), role: 'moderator' }]]);
    // Nothing stored yet (or the change failed): the choice is back at the stored role.
    expect(select.element.value).toBe('member');
    await w.setProps({ serverSettingsMembers: [member(5, 'moderator', '<script>x</script>'), member(6, 'moderator')] });
    expect(select.element.value).toBe('moderator');
  });

  it('names and e-mails are text, never markup', () => {
    const w = settings();
    expect(w.find('script').exists()).toBe(false);
    expect(w.find('.settings__owner b').exists()).toBe(false);
    expect(w.find('.settings__owner-name').text()).toBe('<b>dono</b>');
    expect(w.findAll('.member-row .person-row__email').map((e) => e.text())).toEqual(['<script>x</script>@x.test', 'm6@x.test']);
  });

  it('a moderator sees tags and remove buttons but no role choice and no danger zone', async () => {
    const w = settings({ canDeleteServer: false });
    expect(w.find('select[aria-label="Funcao do membro"]').exists()).toBe(false);
    expect(w.findAll('.member-row .badge').map((b) => b.text())).toEqual(['Moderador']);
    expect(w.text()).not.toContain('Zona de perigo');
    await w.findAll('button').find((b) => b.text() === 'Remover')!.trigger('click');
    expect(w.emitted('remove-member')).toEqual([[5]]);
  });

  it.each([
    ['one character', 'a', false, [], [], 'Escreve pelo menos 2 caracteres.'],
    ['a pending search', 'ab', true, [], [], 'A procurar...'],
    ['no results', 'ab', false, [], [], 'Nenhum utilizador encontrado.'],
    ['only members', 'ab', false, [{ id: 5, email: 'a', username: 'a' }], [], 'Todos os resultados ja estao neste servidor.'],
  ])('member search with %s', (_name, q, loading, results, eligible, line) => {
    const w = settings({ inviteSearchQuery: q, inviteSearchLoading: loading, inviteSearchResults: results, inviteSearchEligibleUsers: eligible });
    expect(w.text()).toContain(line);
  });

  it('an eligible user is added by e-mail; "Remover icone" only with an icon', async () => {
    const user = { id: 7, email: 'novo@x.test', username: 'novo' };
    const w = settings({ inviteSearchQuery: 'no', inviteSearchResults: [user], inviteSearchEligibleUsers: [user] });
    await w.get('.invite-row button').trigger('click');
    expect(w.emitted('invite-user')).toEqual([['novo@x.test']]);
    expect(w.text()).not.toContain('Remover icone');
    await w.setProps({ activeServer: server(1, { icon_url: '/i.webp' }) });
    expect(w.text()).toContain('Remover icone');
  });
});

describe('CreateServerHubModal', () => {
  it('submits the trimmed name, refuses a blank one and empties the field on each opening', async () => {
    const w = mount(CreateServerHubModal, { props: { open: true }, attachTo: document.body });
    const input = () => document.body.querySelector<HTMLInputElement>('input[placeholder="O meu servidor"]')!;
    const submit = () => document.body.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    input().value = '   ';
    input().dispatchEvent(new Event('input'));
    await w.vm.$nextTick();
    expect(submit().disabled).toBe(true);
    input().value = '  Clube ';
    input().dispatchEvent(new Event('input'));
    await w.vm.$nextTick();
    submit().click();
    expect(w.emitted('submit-community')).toEqual([[{ name: 'Clube' }]]);
    await w.setProps({ open: false });
    await w.setProps({ open: true });
    expect(input().value).toBe('');
    w.unmount();
  });
});
