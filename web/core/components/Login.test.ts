import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import Login from './Login.vue';
import { clearRefreshToken } from '../refreshTokenStore';
import { useSession } from '../session';
import { installFakeFetch, jsonResponse } from '../testing/fakeFetch';

function mountLogin() {
  return mount(Login, { global: { stubs: { MainShell: { template: '<div class="shell-stub" />' } } } });
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  clearRefreshToken();
  useSession().clearSession();
});

describe('Login', () => {
  it('starts on the login tab with no request when nothing is stored', async () => {
    const fake = installFakeFetch(() => jsonResponse(200, {}));
    const w = mountLogin();
    await flushPromises();
    expect(fake.calls).toHaveLength(0);
    expect(w.get('h1').text()).toBe('Vokara Login');
    expect(w.findAll('[role="tab"]').map((t) => [t.text(), t.attributes('aria-selected')])).toEqual([
      ['Login', 'true'],
      ['Registro', 'false'],
      ['Recuperar', 'false'],
    ]);
    expect(w.get('button.auth-text-btn').text()).toBe('Esqueceu a senha?');
    expect(w.find('.info').exists()).toBe(false);
  });

  it('Enter signs in even while the button is disabled, and the shell replaces the screens', async () => {
    installFakeFetch(() => jsonResponse(200, { token: 't', refreshToken: 'r', email: 'a@b.c', userId: 1, username: 'a' }));
    const w = mountLogin();
    const entrar = w.findAll('button').find((b) => b.text() === 'Entrar')!;
    expect(entrar.attributes('disabled')).toBeDefined();
    await w.get('#login-email').setValue('a@b.c');
    await w.get('#login-password-value').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(w.find('.shell-stub').exists()).toBe(true);
    expect(w.find('main.auth').exists()).toBe(false);
  });

  it('shows the service message as text', async () => {
    installFakeFetch(() => jsonResponse(401, { message: '<img src=x onerror=alert(1)>' }));
    const w = mountLogin();
    await w.get('#login-email').setValue('a@b.c');
    await w.get('#login-password-value').setValue('x');
    await w.findAll('button').find((b) => b.text() === 'Entrar')!.trigger('click');
    await flushPromises();
    expect(w.get('p.info').text()).toBe('<img src=x onerror=alert(1)>');
    expect(w.find('p.info img').exists()).toBe(false);
  });

  it('code request: the button counts down and the code field appears; switching tab hides it', async () => {
    vi.useFakeTimers();
    installFakeFetch(() => jsonResponse(200, { ok: true }));
    const w = mountLogin();
    await w.findAll('[role="tab"]')[2].trigger('click');
    expect(w.get('.auth-mode-hint').text()).toBe('Recuperar conta: pede um código para o teu email e define uma nova senha.');
    await w.get('#auth-code-email').setValue('a@b.c');
    await w.findAll('button').find((b) => b.text() === 'Solicitar login')!.trigger('click');
    await flushPromises();
    const request = () => w.findAll('button').find((b) => b.text().startsWith('Solicitar login'))!;
    expect(request().text()).toBe('Solicitar login (20)');
    expect(request().attributes('disabled')).toBeDefined();
    expect(w.find('#auth-code-value').exists()).toBe(true);
    expect(w.findAll('button').some((b) => b.text() === 'Recuperar acesso')).toBe(true);
    await vi.advanceTimersByTimeAsync(19000);
    expect(request().text()).toBe('Solicitar login (1)');
    await vi.advanceTimersByTimeAsync(1000);
    expect(request().text()).toBe('Solicitar login');
    expect(request().attributes('disabled')).toBeUndefined();
    await w.findAll('[role="tab"]')[1].trigger('click');
    expect(w.find('#auth-code-value').exists()).toBe(false);
    expect((w.get('#auth-code-email').element as HTMLInputElement).value).toBe('a@b.c');
  });
});
