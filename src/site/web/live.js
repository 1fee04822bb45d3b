// The page's state and its live connection: the whole state once, then what changes; questions
// to the service; drawing paced by its own cost.
import { ALARMS } from './view.js';

export const state = {
  user: null,
  role: null, // 'viewer' sees; 'operator' also acknowledges; 'admin' may do everything

  loginNeeded: false,
  tags: new Map(), // uid -> tag
  zones: [],
  health: null,
  events: [], // the newest first
  connected: false,
  sort: { key: 'uid', dir: 1 },
  search: '',
  eventKind: '',
  eventZone: '',
};
export const main = document.getElementById('main');
let socket = null;
export function disconnect() {
  socket?.close();
}
let retryMs = 1000;
// The view shown ({ update(), leave() }) and the login form, set by app.js.
export const page = { view: null, showLogin: () => {} };

// Every question carries the page's own header: a missing login is answered without the
// browser's login box, and the page shows its form.
export async function ask(path, options = {}) {
  const headers = { 'X-Requested-With': 'quavi-page', ...(options.headers || {}) };
  const response = await fetch(path, { ...options, headers, credentials: 'same-origin' });
  if (response.status === 401 && state.loginNeeded) {
    // The session ended (a restart of the service, 12 hours idle): the form again.
    if (state.user !== null) page.showLogin('The session ended: log in again.');
    state.user = null;
    throw new Error('a login is needed');
  }
  const body = response.headers.get('content-type')?.startsWith('application/json') ? await response.json() : null;
  if (!response.ok) throw new Error(body?.error || `${response.status}`);
  return body;
}

export function setLinkState(text, good) {
  const el = document.getElementById('link-state');
  el.textContent = text;
  el.className = `link-state ${good ? 'good' : 'bad'}`;
}

// ---- the live connection
export async function connect() {
  if (socket) return;
  let ticket;
  try {
    ticket = (await ask('/api/live-ticket')).ticket;
  } catch (e) {
    if (state.user !== null || !state.loginNeeded) retryLater();
    return;
  }
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  socket = new WebSocket(`${scheme}://${location.host}/live?ticket=${encodeURIComponent(ticket)}`);
  socket.addEventListener('message', (m) => received(JSON.parse(m.data)));
  socket.addEventListener('close', (closed) => {
    socket = null;
    state.connected = false;
    // The service says why when it refuses (too many pages open) or ends it (the session ended).
    setLinkState(closed.reason ? `Reconnecting (${closed.reason})…` : 'Reconnecting…', false);
    retryLater();
  });
}
function retryLater() {
  setTimeout(connect, retryMs);
  retryMs = Math.min(retryMs * 2, 10000);
}

function received(m) {
  if (m.type === 'hello') {
    retryMs = 1000;
    state.connected = true;
    state.zones = m.zones;
    state.tags = new Map(m.tags.map((t) => [t.uid, t]));
    state.health = m.health;
    setLinkState('Live', true);
    loadEvents();
    // Once more shortly after: an event sent before this connection was taken, and written to
    // the history only after the first load was answered, is in the list too.
    loadEventsSoon();
  } else if (m.type === 'tags') {
    // Tags the service forgot (away longer than forget_after) leave the list; their day stays.
    for (const uid of m.gone || []) state.tags.delete(uid);
    for (const t of m.tags) {
      state.tags.set(t.uid, t);
      if (t.zone !== 'away' && !state.zones.includes(t.zone)) state.zones = [...state.zones, t.zone].sort();
    }
  } else if (m.type === 'health') {
    state.health = m.health;
  } else if (m.type === 'event') {
    state.events.unshift(m.event);
    state.events.length = Math.min(state.events.length, 500);
    // An event comes with its number; one without (a service with no history) is asked for.
    if (!m.event.id) loadEventsSoon();
  } else if (m.type === 'ack') {
    const e = state.events.find((x) => x.id === m.id);
    if (e) Object.assign(e, { acked_by: m.acked_by, acked: m.acked });
  }
  redraw();
}

// The events with their numbers come from the database, a moment after they happen: asked 500 ms
// after the last one, at least each second while they keep coming, and again while an event
// seen live is not yet in the database's answer.
let eventsTimer = null;
let eventsFirstAt = 0;
export function loadEventsSoon() {
  const now = performance.now();
  if (!eventsTimer) eventsFirstAt = now;
  clearTimeout(eventsTimer);
  eventsTimer = setTimeout(() => {
    eventsTimer = null;
    loadEvents();
  }, Math.min(500, Math.max(0, eventsFirstAt + 1000 - now)));
}
export async function loadEvents() {
  const q = new URLSearchParams({ limit: '500', order: 'newest' });
  if (state.eventKind) q.set('kind', state.eventKind);
  if (state.eventZone) q.set('zone', state.eventZone);
  const live = state.events.filter((e) => !e.id);
  let loaded;
  try {
    loaded = await ask(`/api/events?${q}`);
  } catch (e) {
    return;
  }
  const newest = loaded.length ? loaded[0].time : '';
  state.events = loaded;
  if (live.some((e) => e.time > newest && (!state.eventKind || e.event === state.eventKind))) loadEventsSoon();
  redraw();
}

// The view is drawn in an animation frame, again after a pause four times as long as the last
// drawing took (at most 250 ms): a small site is drawn at every change, a busy one with a
// thousand tags gathers its changes and stays responsive (a zone change still within a second).
let drawing = false;
let drawnAt = 0;
let drawGap = 0;
export function redraw() {
  if (drawing) return;
  drawing = true;
  setTimeout(() => requestAnimationFrame(() => {
    drawing = false;
    const started = performance.now();
    badges();
    if (page.view) page.view.update();
    drawnAt = performance.now();
    drawGap = Math.min(250, 4 * (drawnAt - started));
  }), Math.max(0, drawnAt + drawGap - performance.now()));
}

function badges() {
  const open = state.events.filter((e) => ALARMS.includes(e.event) && e.id && !e.acked_by).length;
  const alarm = document.getElementById('alarm-badge');
  alarm.hidden = open === 0;
  alarm.textContent = String(open);
  alarm.setAttribute('aria-label', `${open} alarms not acknowledged`);
  const down = (state.health?.gateways || []).filter(gatewayDown).length + (state.health?.broker?.connected === false ? 1 : 0);
  const health = document.getElementById('health-badge');
  health.hidden = down === 0;
  health.textContent = String(down);
  health.setAttribute('aria-label', `${down} down`);
}

export const gatewayDown = (g) => !g.online || g.reader_online === false;

export function alarmsText(t) {
  return (t.alarms || []).map((a) => (a === 'tamper' ? 'Tamper' : a === 'battery_low' ? 'Battery low' : a)).join(', ');
}

export function rssiText(t) {
  return Object.entries(t.rssi || {}).sort().map(([g, v]) => `${g} ${v}`).join(', ');
}
