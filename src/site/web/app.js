// The site's page: zones, tags, one tag's day, the site's health and its events, kept live by a
// WebSocket that sends the whole state once and then what changes.
import { h, fill, keyed, labelCells, dayText, timeText, agoText, csvText, download, ALARMS, EVENT_KINDS, KIND_TEXT, tagLabel } from './view.js';

const state = {
  user: null,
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
const main = document.getElementById('main');
let socket = null;
let retryMs = 1000;
let view = null; // { name, update() }

// Every question carries the page's own header: a missing login is answered without the
// browser's login box, and the page shows its form.
async function ask(path, options = {}) {
  const headers = { 'X-Requested-With': 'quavi-page', ...(options.headers || {}) };
  const response = await fetch(path, { ...options, headers, credentials: 'same-origin' });
  if (response.status === 401 && state.loginNeeded) {
    // The session ended (a restart of the service, 12 hours idle): the form again.
    if (state.user !== null) showLogin('The session ended: log in again.');
    state.user = null;
    throw new Error('a login is needed');
  }
  const body = response.headers.get('content-type')?.startsWith('application/json') ? await response.json() : null;
  if (!response.ok) throw new Error(body?.error || `${response.status}`);
  return body;
}

function setLinkState(text, good) {
  const el = document.getElementById('link-state');
  el.textContent = text;
  el.className = `link-state ${good ? 'good' : 'bad'}`;
}

// ---- the live connection
async function connect() {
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
  socket.addEventListener('close', () => {
    socket = null;
    state.connected = false;
    setLinkState('Reconnecting…', false);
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
  } else if (m.type === 'tags') {
    for (const t of m.tags) {
      state.tags.set(t.uid, t);
      if (t.zone !== 'away' && !state.zones.includes(t.zone)) state.zones = [...state.zones, t.zone].sort();
    }
  } else if (m.type === 'health') {
    state.health = m.health;
  } else if (m.type === 'event') {
    state.events.unshift(m.event);
    state.events.length = Math.min(state.events.length, 500);
    loadEventsSoon();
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
function loadEventsSoon() {
  const now = performance.now();
  if (!eventsTimer) eventsFirstAt = now;
  clearTimeout(eventsTimer);
  eventsTimer = setTimeout(() => {
    eventsTimer = null;
    loadEvents();
  }, Math.min(500, Math.max(0, eventsFirstAt + 1000 - now)));
}
async function loadEvents() {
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
function redraw() {
  if (drawing) return;
  drawing = true;
  setTimeout(() => requestAnimationFrame(() => {
    drawing = false;
    const started = performance.now();
    badges();
    if (view) view.update();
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

// ---- views
const gatewayDown = (g) => !g.online || g.reader_online === false;

function alarmsText(t) {
  return (t.alarms || []).map((a) => (a === 'tamper' ? 'Tamper' : a === 'battery_low' ? 'Battery low' : a)).join(', ');
}

// A zone's card lists this many tags; the rest are in the tag list, searched by the zone.
const ZONE_TAGS_SHOWN = 50;
// The tag list shows this many rows at first, more on asking.
const TAG_ROWS_SHOWN = 200;
// The events list shows the newest this many (the CSV has them all).
const EVENT_ROWS_SHOWN = 200;

function zonesView() {
  const grid = h('div', { className: 'zones' });
  const wrap = h('section', { 'aria-labelledby': 'zones-title' }, h('h2', { id: 'zones-title' }, 'Zones'), grid);
  fill(main, wrap);
  return {
    update() {
      const now = Date.now();
      const byZone = new Map(state.zones.map((z) => [z, []]));
      byZone.set('away', []);
      for (const t of state.tags.values()) {
        if (!byZone.has(t.zone)) byZone.set(t.zone, []);
        byZone.get(t.zone).push(t);
      }
      const zones = [...byZone].filter(([zone, tags]) => zone !== 'away' || tags.length);
      keyed(grid, zones, ([zone]) => zone, ([, tags]) => tags.length, ([zone, tags]) => {
        const titleId = `zone-${encodeURIComponent(zone)}`;
        return h('article', { className: `zone${zone === 'away' ? ' away' : ''}`, 'data-zone': zone, 'aria-labelledby': titleId },
          h('h3', { id: titleId }, zone === 'away' ? 'Away' : zone, ' ', h('span', { className: 'count', 'aria-label': `${tags.length} tags` }, String(tags.length))),
          h('ul'), h('p', { className: 'empty' }));
      });
      for (const [zone, tags] of zones) {
        const card = [...grid.children].find((c) => c.dataset.zone === zone);
        tags.sort((a, b) => tagLabel(a).localeCompare(tagLabel(b)));
        const shown = tags.slice(0, ZONE_TAGS_SHOWN);
        keyed(card.querySelector('ul'), shown, (t) => t.uid,
          (t) => `${tagLabel(t)}|${t.battery_pct}|${alarmsText(t)}|${agoText(t.last_seen, now)}`,
          (t) => h('li', { 'data-uid': t.uid },
            h('a', { href: `#/tag/${encodeURIComponent(t.uid)}`, 'data-key': `z-${t.uid}` }, tagLabel(t)),
            t.battery_pct !== undefined ? h('span', { className: `battery${(t.alarms || []).includes('battery_low') ? ' bad' : ''}` }, `${t.battery_pct} %`) : null,
            (t.alarms || []).length ? h('span', { className: 'alarm' }, alarmsText(t)) : null,
            h('span', { className: 'seen' }, agoText(t.last_seen, now))));
        const more = card.querySelector('.empty');
        const text = tags.length === 0 ? 'No tag here now.' : tags.length > shown.length ? `${tags.length - shown.length} more: ` : '';
        if (more.dataset.text !== text) {
          more.dataset.text = text;
          more.hidden = text === '';
          fill(more, text, tags.length > shown.length ? h('a', { href: '#/tags', onclick: () => { state.search = zone; } }, 'all in the tag list') : null);
        }
      }
    },
  };
}

const TAG_COLUMNS = [
  ['uid', 'ID'], ['name', 'Name'], ['zone', 'Zone'], ['since', 'Since'], ['rssi', 'RSSI by gateway'],
  ['battery_pct', 'Battery %'], ['last_seen', 'Last seen'],
];
function rssiText(t) {
  return Object.entries(t.rssi || {}).sort().map(([g, v]) => `${g} ${v}`).join(', ');
}
function visibleTags() {
  const words = state.search.trim().toLowerCase();
  const list = [...state.tags.values()].filter((t) => !words ||
    [t.uid, t.name || '', t.zone].some((f) => f.toLowerCase().includes(words)));
  const { key, dir } = state.sort;
  const value = (t) => (key === 'rssi' ? Math.max(-1, ...Object.values(t.rssi || {})) : key === 'battery_pct' ? (t.battery_pct ?? -1) : (t[key] || ''));
  return list.sort((a, b) => {
    const x = value(a);
    const y = value(b);
    return (typeof x === 'number' ? x - y : String(x).localeCompare(String(y))) * dir || a.uid.localeCompare(b.uid);
  });
}
function tagsView() {
  const body = h('tbody');
  const count = h('p', { className: 'count-line', role: 'status' });
  let rowsShown = TAG_ROWS_SHOWN;
  const more = h('button', { type: 'button', id: 'tags-more', hidden: true, onclick: () => { rowsShown += TAG_ROWS_SHOWN; this_.update(); } });
  const head = h('tr');
  const drawHead = () => fill(head, TAG_COLUMNS.map(([key, text]) => h('th', {
    scope: 'col', 'aria-sort': state.sort.key === key ? (state.sort.dir > 0 ? 'ascending' : 'descending') : 'none' },
  h('button', { type: 'button', 'data-key': `sort-${key}`, onclick: () => {
    state.sort = { key, dir: state.sort.key === key ? -state.sort.dir : 1 };
    drawHead();
    this_.update();
  } }, text))));
  const search = h('input', { type: 'search', id: 'tag-search', value: state.search, placeholder: 'ID, name or zone',
    oninput: (e) => { state.search = e.target.value; this_.update(); } });
  const exportButton = h('button', { type: 'button', id: 'tags-csv', onclick: () => {
    download('tags.csv', csvText([TAG_COLUMNS.map(([k]) => k).concat(['alarms']),
      ...visibleTags().map((t) => [t.uid, t.name || '', t.zone, t.since, rssiText(t), t.battery_pct ?? '', t.last_seen, alarmsText(t)])]));
  } }, 'Export the list as CSV');
  fill(main, h('section', { 'aria-labelledby': 'tags-title' }, h('h2', { id: 'tags-title' }, 'Tags'),
    h('div', { className: 'tools' }, h('label', { for: 'tag-search' }, 'Search'), search, exportButton),
    count,
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Tags' },
      h('table', { className: 'list', id: 'tags-table' }, h('thead', {}, head), body)), more));
  const this_ = {
    update() {
      const now = Date.now();
      const list = visibleTags();
      count.textContent = `${list.length} of ${state.tags.size} tags`;
      const shown = list.slice(0, rowsShown);
      const changed = keyed(body, shown, (t) => t.uid, (t) => `${JSON.stringify(t)}|${agoText(t.last_seen, now)}`,
        (t) => {
          const row = h('tr', { 'data-uid': t.uid, className: (t.alarms || []).length ? 'warn' : '' },
            h('td', {}, h('a', { href: `#/tag/${encodeURIComponent(t.uid)}`, 'data-key': `t-${t.uid}` }, t.uid)),
            h('td', {}, t.name || ''), h('td', {}, t.zone === 'away' ? 'Away' : t.zone), h('td', {}, timeText(t.since)),
            h('td', {}, rssiText(t)), h('td', { className: 'num' }, t.battery_pct ?? ''),
            h('td', { title: timeText(t.last_seen) }, agoText(t.last_seen, now), (t.alarms || []).length ? h('span', { className: 'alarm' }, ` ${alarmsText(t)}`) : null));
          return row;
        });
      if (changed) labelCells(body);
      more.hidden = list.length <= shown.length;
      more.textContent = `Show ${Math.min(TAG_ROWS_SHOWN, list.length - shown.length)} more (${list.length - shown.length} not shown)`;
    },
  };
  drawHead();
  return this_;
}

// One tag: where it was over a chosen day (a step plot of its zones) and its RSSI at each gateway
// over the last hour.
function tagView(uid) {
  const facts = h('dl', { className: 'facts' });
  const day = h('input', { type: 'date', id: 'tag-day', value: dayText(new Date()), onchange: () => loadVisits() });
  const timeline = h('div', { className: 'plot', id: 'timeline', role: 'img', 'aria-label': 'Zones over the day' });
  const rssi = h('div', { className: 'plot', id: 'rssi', role: 'img', 'aria-label': 'RSSI at each gateway over the last hour' });
  const visitsBody = h('tbody');
  const visitsCsv = h('a', { id: 'visits-csv', href: '#', download: `visits-${uid}.csv` }, 'Visits as CSV');
  const note = h('p', { className: 'note', role: 'status' });
  fill(main, h('section', { 'aria-labelledby': 'tag-title' },
    h('p', {}, h('a', { href: '#/tags' }, '← All tags')),
    h('h2', { id: 'tag-title' }, state.tags.get(uid) ? tagLabel(state.tags.get(uid)) : uid),
    facts,
    h('h3', {}, 'Zones over the day'),
    h('div', { className: 'tools' }, h('label', { for: 'tag-day' }, 'Day'), day, visitsCsv), note, timeline,
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Visits' },
      h('table', { className: 'list', id: 'visits-table' }, h('thead', {}, h('tr', {},
        ['Zone', 'Entered', 'Left', 'Reports', 'Best RSSI'].map((c) => h('th', { scope: 'col' }, c)))), visitsBody)),
    h('h3', {}, 'RSSI at each gateway, last hour'), rssi));
  const plots = {};
  const width = () => Math.max(280, main.clientWidth - 32);
  const resize = new ResizeObserver(() => Object.values(plots).forEach((p) => p.setSize({ width: width(), height: p.height })));
  resize.observe(main);
  function plot(name, into, options, data) {
    plots[name]?.destroy();
    plots[name] = new window.uPlot({ width: width(), height: 220, ...options }, data, into);
  }
  async function loadVisits() {
    const from = new Date(`${day.value}T00:00:00`);
    const to = new Date(from.getTime() + 86400000);
    const q = new URLSearchParams({ from: from.toISOString(), to: to.toISOString() });
    visitsCsv.href = `/api/tags/${encodeURIComponent(uid)}/visits?${q}&format=csv`;
    let visits;
    try {
      visits = await ask(`/api/tags/${encodeURIComponent(uid)}/visits?${q}`);
      note.textContent = visits.length ? '' : 'No visit on this day.';
    } catch (e) {
      note.textContent = `The visits could not be read: ${e.message}`;
      return;
    }
    visits.sort((a, b) => a.entered.localeCompare(b.entered));
    fill(visitsBody, visits.map((v) => h('tr', {}, h('td', {}, v.zone), h('td', {}, timeText(v.entered)),
      h('td', {}, v.left ? timeText(v.left) : 'still there'), h('td', { className: 'num' }, v.reports), h('td', { className: 'num' }, v.best_rssi))));
    labelCells(visitsBody);
    const zones = [...new Set(visits.map((v) => v.zone))].sort();
    const xs = [];
    const ys = [];
    const end = Math.min(Date.now(), to.getTime());
    visits.forEach((v, i) => {
      const enter = Math.max(new Date(v.entered).getTime(), from.getTime());
      const leave = Math.min(v.left ? new Date(v.left).getTime() : end, end);
      xs.push(enter / 1000);
      ys.push(zones.indexOf(v.zone));
      const next = visits[i + 1];
      if (!next || new Date(next.entered).getTime() > leave) {
        xs.push(leave / 1000);
        ys.push(next ? null : zones.indexOf(v.zone));
      }
    });
    plot('timeline', timeline, {
      scales: { x: { time: true, range: [from.getTime() / 1000, to.getTime() / 1000] }, y: { range: [-0.5, Math.max(zones.length, 1) - 0.5] } },
      axes: [{}, { splits: () => zones.map((_, i) => i), values: (u, vals) => vals.map((v) => zones[v] ?? ''), size: 90 }],
      series: [{}, { label: 'Zone', stroke: '#1565c0', width: 3, paths: window.uPlot.paths.stepped({ align: 1 }),
        value: (u, v) => (v === null ? 'away' : zones[v] ?? '') }],
      legend: { show: false },
    }, [xs, ys]);
  }
  async function loadRssi() {
    let answer;
    try {
      answer = await ask(`/api/tags/${encodeURIComponent(uid)}/rssi`);
    } catch (e) {
      return;
    }
    const gateways = Object.keys(answer.gateways).sort();
    const times = [...new Set(gateways.flatMap((g) => answer.gateways[g].map((p) => p[0])))].sort((a, b) => a - b);
    const series = gateways.map((g) => {
      const at = new Map(answer.gateways[g].map((p) => [p[0], p[1]]));
      return times.map((t) => (at.has(t) ? at.get(t) : null));
    });
    const colors = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#5d4037', '#37474f'];
    const now = Date.now() / 1000;
    plot('rssi', rssi, {
      scales: { x: { time: true, range: [now - 3600, now] } },
      series: [{}, ...gateways.map((g, i) => ({ label: g, stroke: colors[i % colors.length], width: 2, spanGaps: true }))],
    }, [times.map((t) => t / 1000), ...series]);
  }
  loadVisits();
  loadRssi();
  const rssiTimer = setInterval(loadRssi, 30000);
  return {
    update() {
      const t = state.tags.get(uid);
      if (!t) {
        fill(facts, h('dt', {}, 'Tag'), h('dd', {}, 'not known to the site'));
        return;
      }
      const now = Date.now();
      fill(facts,
        h('dt', {}, 'ID'), h('dd', {}, t.uid),
        h('dt', {}, 'Zone'), h('dd', { id: 'tag-zone' }, t.zone === 'away' ? 'Away' : t.zone),
        h('dt', {}, 'Since'), h('dd', {}, timeText(t.since)),
        h('dt', {}, 'Battery'), h('dd', {}, t.battery_pct !== undefined ? `${t.battery_pct} %` : 'not known'),
        h('dt', {}, 'Alarms'), h('dd', {}, alarmsText(t) || 'none'),
        h('dt', {}, 'RSSI now'), h('dd', {}, rssiText(t) || 'not heard'),
        h('dt', {}, 'Last seen'), h('dd', {}, agoText(t.last_seen, now)));
    },
    leave() {
      clearInterval(rssiTimer);
      resize.disconnect();
      Object.values(plots).forEach((p) => p.destroy());
    },
  };
}

function healthView() {
  const cards = h('div', { className: 'cards' });
  const body = h('tbody');
  fill(main, h('section', { 'aria-labelledby': 'health-title' }, h('h2', { id: 'health-title' }, 'Site health'), cards,
    h('h3', {}, 'Gateways'),
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Gateways' },
      h('table', { className: 'list', id: 'gateways-table' }, h('thead', {}, h('tr', {},
        ['Gateway', 'Zone', 'Bridge', 'Reader port', 'Reports/s', 'Queue', 'Last seen', 'Refused'].map((c) => h('th', { scope: 'col' }, c)))), body))));
  return {
    update() {
      const hl = state.health;
      if (!hl) return;
      const now = Date.now();
      const b = hl.broker || {};
      const db = hl.database || {};
      const c = hl.counts || {};
      fill(cards,
        h('article', { className: `card ${b.connected ? 'up' : 'down'}`, id: 'broker-card' }, h('h3', {}, 'Broker'),
          h('p', {}, b.connected ? 'Connected' : 'Not connected', b.host ? ` to ${b.host}` : ''), h('p', {}, `${b.waiting ?? 0} messages waiting`)),
        h('article', { className: `card ${db.away ? 'down' : 'up'}`, id: 'database-card' }, h('h3', {}, 'Database'),
          h('p', {}, `${db.kind === 'postgresql' ? 'PostgreSQL' : 'SQLite'}, ${db.away ? 'away' : 'written'}`), h('p', {}, `${db.waiting ?? 0} writes waiting, ${db.dropped ?? 0} lost`)),
        h('article', { className: 'card' }, h('h3', {}, 'Messages'),
          h('p', {}, `${c.states ?? 0} states, ${c.zone_changes ?? 0} zone changes`), h('p', {}, `${c.refused ?? 0} refused`)));
      fill(body, (hl.gateways || []).map((g) => {
        const info = g.info || {};
        // A gateway that is away cannot say how its reader is.
        const reader = !g.online ? 'not known' : g.reader_online === false ? `down: ${info.port_state || 'offline'}`
          : info.port_state || (g.reader_online ? 'connected' : 'not known');
        return h('tr', { 'data-gateway': g.name, className: gatewayDown(g) ? 'down' : 'up' },
          h('th', { scope: 'row' }, g.name), h('td', {}, g.zone),
          h('td', {}, g.online ? 'online' : 'offline'), h('td', {}, reader),
          h('td', { className: 'num' }, info.reports_per_second ?? ''), h('td', { className: 'num' }, info.waiting ?? ''),
          h('td', { title: timeText(g.last_seen) }, agoText(g.last_seen, now)), h('td', { className: 'num' }, g.refused));
      }));
      labelCells(body);
    },
  };
}

function eventsView() {
  const kind = h('select', { id: 'event-kind', onchange: (e) => { state.eventKind = e.target.value; loadEvents(); } },
    h('option', { value: '' }, 'All kinds'), EVENT_KINDS.map((k) => h('option', { value: k }, KIND_TEXT[k])));
  kind.value = state.eventKind;
  const zone = h('select', { id: 'event-zone', onchange: (e) => { state.eventZone = e.target.value; loadEvents(); } });
  const body = h('tbody');
  const csv = h('a', { id: 'events-csv', href: '#', download: 'events.csv' }, 'Events as CSV');
  const note = h('p', { className: 'note', role: 'status' });
  fill(main, h('section', { 'aria-labelledby': 'events-title' }, h('h2', { id: 'events-title' }, 'Events and alarms'),
    h('div', { className: 'tools' }, h('label', { for: 'event-kind' }, 'Kind'), kind, h('label', { for: 'event-zone' }, 'Zone'), zone, csv),
    note,
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Events' },
      h('table', { className: 'list', id: 'events-table' }, h('thead', {}, h('tr', {},
        ['Time', 'Event', 'Tag', 'Zone', 'Gateway', 'Detail', 'Acknowledged'].map((c) => h('th', { scope: 'col' }, c)))), body))));
  async function acknowledge(e) {
    try {
      const a = await ask(`/api/events/${e.id}/ack`, { method: 'POST' });
      Object.assign(e, { acked_by: a.acked_by, acked: a.acked });
      note.textContent = `Event ${e.id} acknowledged.`;
    } catch (err) {
      note.textContent = `Not acknowledged: ${err.message}`;
    }
    redraw();
  }
  return {
    update() {
      const zones = ['', ...state.zones];
      if (zone.options.length !== zones.length) {
        fill(zone, zones.map((z) => h('option', { value: z }, z || 'All zones')));
        zone.value = state.eventZone;
      }
      const q = new URLSearchParams({ limit: '100000', format: 'csv' });
      if (state.eventKind) q.set('kind', state.eventKind);
      if (state.eventZone) q.set('zone', state.eventZone);
      csv.href = `/api/events?${q}`;
      const shown = state.events.filter((e) => (!state.eventKind || e.event === state.eventKind) && (!state.eventZone || e.zone === state.eventZone));
      const rows = shown.slice(0, EVENT_ROWS_SHOWN);
      keyed(body, rows, (e) => e.id ? `id-${e.id}` : `${e.time}|${e.event}|${e.uid}|${e.gateway}`,
        (e) => `${e.id}|${e.acked_by}`, (e) => h('tr', { className: ALARMS.includes(e.event) && !e.acked_by ? 'alarm-row' : '', 'data-event': e.id ?? '' },
          h('td', {}, timeText(e.time)), h('td', {}, KIND_TEXT[e.event] || e.event), h('td', {}, e.uid || ''), h('td', {}, e.zone || ''),
          h('td', {}, e.gateway || ''), h('td', {}, e.detail || ''),
          h('td', {}, e.acked_by ? `${e.acked_by}, ${timeText(e.acked)}` : ALARMS.includes(e.event) && e.id
            ? h('button', { type: 'button', 'data-key': `ack-${e.id}`, onclick: () => acknowledge(e) }, 'Acknowledge') : '')));
      labelCells(body);
    },
  };
}

// ---- login and routes
function showLogin(message) {
  if (view?.leave) view.leave();
  view = null;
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
    state.user = (await response.json()).user;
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
  if (view?.leave) view.leave();
  const [, name, arg] = location.hash.split('/');
  const chosen = ['zones', 'tags', 'health', 'events'].includes(name) || name === 'tag' ? name : 'zones';
  for (const a of document.querySelectorAll('#nav a')) {
    if (a.dataset.view === (chosen === 'tag' ? 'tags' : chosen)) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
  view = chosen === 'tags' ? tagsView() : chosen === 'health' ? healthView() : chosen === 'events' ? eventsView()
    : chosen === 'tag' ? tagView(decodeURIComponent(arg || '')) : zonesView();
  document.title = `${main.querySelector('h2')?.textContent || 'Zones'} · Quavi site`;
  view.update();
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
  state.loginNeeded = session.login_needed;
  state.user = session.user;
  if (state.loginNeeded && state.user === null) {
    showLogin();
    return;
  }
  document.getElementById('nav').hidden = false;
  document.getElementById('user').textContent = state.user || '';
  document.getElementById('logout').hidden = !state.loginNeeded;
  route();
  connect();
}

document.getElementById('logout').addEventListener('click', async () => {
  await fetch('/logout', { method: 'POST', headers: { 'X-Requested-With': 'quavi-page' }, credentials: 'same-origin' });
  state.user = null;
  socket?.close();
  showLogin('Logged out.');
});
// A view chosen by the user: the keyboard's focus goes to it (a screen reader reads it next).
window.addEventListener('hashchange', () => {
  route();
  main.focus({ preventScroll: true });
});
// Times such as "12 s ago" move on by themselves.
setInterval(redraw, 5000);
start();
