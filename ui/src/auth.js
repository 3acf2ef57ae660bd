// Login state of this browser's session. The session cookie is HttpOnly, so
// the page learns the state from the controller's session route, which also
// tells whether the factory password is still in force: it only serves to
// set a real one, and the pages ask for that before anything else.

import { getJson, postJson, onLoginNeeded } from './api.js';
import { h } from './dom.js';

const FACTORY_PASSWORD = 'pelican';
const MINIMUM = 8;
const MAXIMUM = 128;
let loggedIn = null;
let mustChange = false;
const listeners = new Set();

function set(value) {
  const changed = loggedIn !== value;
  loggedIn = value;
  if (changed) listeners.forEach((listener) => listener(value));
}

export function isLoggedIn() {
  return loggedIn === true;
}

export function mustChangePassword() {
  return mustChange;
}

export function onAuthChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export async function checkLogin() {
  try {
    const session = await getJson('/api/session/');
    mustChange = session.mustChangePassword === true;
    set(session.loggedIn === true);
  } catch (error) {
    // Unknown while the controller does not answer; keep what we knew.
  }
  return isLoggedIn();
}

export async function login(password) {
  const answer = await postJson('/api/login/', { password });
  mustChange = Boolean(answer && answer.mustChangePassword);
  set(true);
}

export async function logout() {
  try {
    await postJson('/api/logout/', {});
  } finally {
    set(false);
  }
}

// What is wrong with a new password, or ''; the controller checks the same.
function newPasswordProblem(password, again) {
  const characters = [...password];
  if (password === FACTORY_PASSWORD) return 'Choose a password other than the factory one.';
  if (characters.length < MINIMUM || characters.length > MAXIMUM) return `The password needs ${MINIMUM} to ${MAXIMUM} characters.`;
  if (/[\u0000-\u001f\u007f-\u009f]/.test(password)) return 'No control characters in the password.';
  return password === again ? '' : 'The two passwords differ.';
}

onLoginNeeded(() => set(false));

function passwordInput(id, autocomplete) {
  return h('input', { type: 'password', id, autocomplete, required: true, maxLength: MAXIMUM });
}

// The password form. The first time (factory password in force) it asks
// only for the new one; otherwise the current one is needed too. onDone runs
// after the change.
export function passwordForm(first, onDone) {
  const current = passwordInput('password-current', 'current-password');
  const next = passwordInput('password-new', 'new-password');
  const again = passwordInput('password-again', 'new-password');
  const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
  const button = h('button', { type: 'submit', class: 'primary' }, first ? 'Set the password' : 'Change the password');
  const form = h(
    'form',
    { class: 'card settings-group', id: 'group-password', novalidate: true },
    h('h2', null, first ? 'Choose your own password' : 'Password'),
    h('p', null, first ? 'This controller still has the factory password. Choose your own before anything else: it protects the settings, the override and the firmware.' : 'The password for changing settings, the override and the firmware. Changing it logs out every other browser.'),
    first ? null : h('div', { class: 'field' }, h('label', { for: 'password-current' }, 'Current password'), current),
    h('div', { class: 'field' }, h('label', { for: 'password-new' }, 'New password'), next, h('small', { class: 'hint' }, `${MINIMUM} to ${MAXIMUM} characters`)),
    h('div', { class: 'field' }, h('label', { for: 'password-again' }, 'New password again'), again),
    h('div', { class: 'actions' }, button),
    message,
  );
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const problem = newPasswordProblem(next.value, again.value);
    if (problem) {
      message.className = 'message error';
      message.textContent = `Not saved. ${problem}`;
      next.focus();
      return;
    }
    button.disabled = true;
    try {
      await postJson('/api/password/', { password: first ? FACTORY_PASSWORD : current.value, newPassword: next.value });
      mustChange = false;
      set(true);
      [current, next, again].forEach((input) => {
        input.value = '';
      });
      message.className = 'message ok';
      message.textContent = 'Saved.';
      onDone();
    } catch (error) {
      message.className = 'message error';
      message.textContent = error.status === 401 ? 'Not saved. The current password is wrong.' : `Not saved: ${error.message}`;
    } finally {
      button.disabled = false;
    }
  });
  // The first change is all the page shows: its field takes the focus. The
  // settings' own Password card, last of many, takes none (the view would
  // open scrolled to its foot).
  if (first) setTimeout(() => next.focus(), 0);
  return form;
}

// The login form; onDone runs after a successful login. The ids start with
// prefix, so that the form in a view and the one asked for in place differ.
export function loginForm(reason, onDone, prefix = 'login') {
  const input = h('input', { type: 'password', id: `${prefix}-password`, name: 'password', autocomplete: 'current-password', required: true });
  const message = h('p', { class: 'message', role: 'alert' });
  const button = h('button', { type: 'submit', class: 'primary' }, 'Log in');
  const form = h(
    'form',
    { class: 'card login-card', id: `${prefix}-form` },
    h('h2', null, 'Log in'),
    reason ? h('p', null, reason) : null,
    h('label', { for: `${prefix}-password` }, 'Password'),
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

let asking = null;

// Asks for the password in a dialog over the page, leaving the page and its
// edits as they are; resolves true once logged in, false when dismissed.
export function askLogin(reason) {
  if (asking) return asking;
  asking = new Promise((resolve) => {
    const close = h('button', { type: 'button', class: 'ghost' }, 'Cancel');
    let done = false;
    const dialog = h('dialog', { class: 'login-dialog', id: 'login-dialog', 'aria-label': 'Log in' });
    const finish = (ok) => {
      if (done) return;
      done = true;
      asking = null;
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(ok);
    };
    dialog.append(loginForm(reason, () => finish(true), 'dialog-login'), h('div', { class: 'actions' }, close));
    close.addEventListener('click', () => finish(false));
    dialog.addEventListener('close', () => finish(isLoggedIn()));
    document.body.append(dialog);
    dialog.showModal();
  });
  return asking;
}

// What a view that needs the password shows in its place: the login form,
// the first password form while the factory password is in force, or null
// when the view can be shown. onReady shows the view again.
export async function loginGate(reason, onReady) {
  if (!isLoggedIn() || mustChange) await checkLogin();
  if (!isLoggedIn()) return loginForm(reason, onReady);
  if (mustChange) return passwordForm(true, onReady);
  return null;
}
