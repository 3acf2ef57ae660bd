// Login state of this browser's session. The session cookie is HttpOnly, so
// the page learns the state from the controller: a logged-in session gets
// the password in the settings document, any other gets "".

import { getJson, postJson, onLoginNeeded } from './api.js';
import { h } from './dom.js';

export const FACTORY_PASSWORD = 'pelican';
const FACTORY_KEY = 'zephyrix.factoryPassword';
let loggedIn = null;
const listeners = new Set();

function set(value) {
  const changed = loggedIn !== value;
  loggedIn = value;
  if (changed) listeners.forEach((listener) => listener(value));
}

export function isLoggedIn() {
  return loggedIn === true;
}

export function onAuthChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function checkLogin() {
  try {
    const settings = await getJson('/api/settings/');
    const password = settings.loginSettings && settings.loginSettings.loginPassword;
    set(typeof password === 'string' && password !== '');
  } catch (error) {
    // Unknown while the controller does not answer; keep what we knew.
  }
  return isLoggedIn();
}

export async function login(password) {
  await postJson('/api/login/', { password });
  try {
    sessionStorage.setItem(FACTORY_KEY, password === FACTORY_PASSWORD ? '1' : '');
  } catch (error) {
    // The settings page tells it again from the settings document.
  }
  set(true);
}

export async function logout() {
  try {
    await postJson('/api/logout/', {});
  } finally {
    set(false);
  }
}

export function usesFactoryPassword() {
  try {
    return sessionStorage.getItem(FACTORY_KEY) === '1';
  } catch (error) {
    return false;
  }
}

export function markPasswordChanged() {
  try {
    sessionStorage.removeItem(FACTORY_KEY);
  } catch (error) {
    // nothing to forget
  }
}

onLoginNeeded(() => set(false));

// The login form; onDone runs after a successful login.
export function loginForm(reason, onDone) {
  const input = h('input', { type: 'password', id: 'login-password', name: 'password', autocomplete: 'current-password', required: true });
  const message = h('p', { class: 'message', role: 'alert' });
  const button = h('button', { type: 'submit', class: 'primary' }, 'Log in');
  const form = h(
    'form',
    { class: 'card login-card', id: 'login-form' },
    h('h2', null, 'Log in'),
    reason ? h('p', null, reason) : null,
    h('label', { for: 'login-password' }, 'Password'),
    input,
    h('div', { class: 'actions' }, button),
    message,
  );
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    message.className = 'message';
    message.textContent = 'Checking…';
    try {
      await login(input.value);
      message.textContent = '';
      onDone();
    } catch (error) {
      message.className = 'message error';
      message.textContent = error.status === 401 ? 'Wrong password.' : error.message;
      input.select();
    } finally {
      button.disabled = false;
    }
  });
  setTimeout(() => input.focus(), 0);
  return form;
}
