// The site's page: zones, tags, one tag's day, the site's health and its events, kept live by a
// WebSocket that sends the whole state once and then what changes. This file: the login form,
// the views' routes, the start.
import { h, fill, takeKinds } from './view.js';
import { state, main, page, connect, disconnect, redraw, setLinkState } from './live.js';
import { zonesView } from './zones.js';
import { tagsView } from './tags.js';
import { tagView } from './tag.js';
import { healthView } from './health.js';
import { eventsView } from './events.js';

// ---- login and routes
function showLogin(message) {
  if (page.view?.leave) page.view.leave();
  page.view = null;
  document.getElementById('nav').hidden = true;
  document.getElementById('logout').hidden = true;
  document.getElementById('user').textContent = '';
  setLinkState('Not logged in', false);
  const error = h('p', { className: 'error', role: 'alert', id: 'login-error' }, message || '');
  const user = h('input', { id: 'login-user', name: 'user', autocomplete: 'username', required: true });
  const password = h('input', { id: 'login-password', name: 'password', type: 'password', autocomplete: 'current-password', required: true });
  const form = h('form', { className: 'login', id: 'login-form', onsubmit: async (e) => {
    e.preventDefault();
    const response = await fetch('/login', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Requested-With': 'quavi-page' },
      body: JSON.stringify({ user: user.value, password: password.value }), credentials: 'same-origin' });
    if (!response.ok) {
      password.value = '';
      error.textContent = response.status === 401 ? 'Wrong user or password.' : `The login failed (${response.status}).`;
      password.focus();
      return;
    }
    ({ user: state.user, role: state.role } = await response.json());
    await start();
    main.focus();
  } },
  h('h2', {}, 'Log in'), h('label', { for: 'login-user' }, 'User'), user,
  h('label', { for: 'login-password' }, 'Password'), password, h('button', { type: 'submit' }, 'Log in'), error);
  fill(main, form);
  user.focus();
}

function route() {
  if (state.loginNeeded && state.user === null) return;
  if (page.view?.leave) page.view.leave();
  const [, name, arg] = location.hash.split('/');
  const chosen = ['zones', 'tags', 'health', 'events'].includes(name) || name === 'tag' ? name : 'zones';
  for (const a of document.querySelectorAll('#nav a')) {
    if (a.dataset.view === (chosen === 'tag' ? 'tags' : chosen)) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  page.view = chosen === 'tags' ? tagsView() : chosen === 'health' ? healthView() : chosen === 'events' ? eventsView()
    : chosen === 'tag' ? tagView(safeDecode(arg || '')) : zonesView();
  document.title = `${main.querySelector('h2')?.textContent || 'Zones'} · Quavi site`;
  page.view.update();
}

async function start() {
  let session;
  try {
    session = await (await fetch('/api/session', { headers: { 'X-Requested-With': 'quavi-page' }, credentials: 'same-origin' })).json();
  } catch (e) {
    setLinkState('The site does not answer', false);
    setTimeout(start, 3000);
    return;
  }
  takeKinds(session);
  state.loginNeeded = session.login_needed;
  state.user = session.user;
  state.role = session.role;
  if (state.loginNeeded && state.user === null) {
    showLogin();
    return;
  }
  document.getElementById('nav').hidden = false;
  document.getElementById('user').textContent = state.user ? `${state.user} (${state.role})` : '';
  document.getElementById('logout').hidden = !state.loginNeeded;
  route();
  connect();
}

document.getElementById('logout').addEventListener('click', async () => {
  await fetch('/logout', { method: 'POST', headers: { 'X-Requested-With': 'quavi-page' }, credentials: 'same-origin' });
  state.user = null;
  state.role = null;
  disconnect();
  showLogin('Logged out.');
});
// A view chosen by the user: the keyboard's focus goes to it (a screen reader reads it next).
window.addEventListener('hashchange', () => {
  route();
  main.focus({ preventScroll: true });
});
// Times such as "12 s ago" move on by themselves.
setInterval(redraw, 5000);
page.showLogin = showLogin;
start();

// A route's part as typed in the address bar: a broken escape (#/tag/%) is taken as it stands.
function safeDecode(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}
