// Events and alarms: filters, acknowledgement, CSV.
import { h, fill, keyed, labelCells, timeText, download, ALARMS, EVENT_KINDS, KIND_TEXT } from './view.js';
import { state, main, ask, redraw, loadEvents } from './live.js';

// The events list shows the newest this many (the CSV has them all).
const EVENT_ROWS_SHOWN = 200;

export function eventsView() {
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
      h('table', { className: 'list', id: 'events-table', 'aria-label': 'Events and alarms' }, h('thead', {}, h('tr', {},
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
    // The button is gone with the acknowledgement: the focus stays where it was, on its cell.
    const cell = body.querySelector(`tr[data-event="${e.id}"] td:last-child`);
    if (cell) {
      cell.tabIndex = -1;
      cell.focus();
    }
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
            ? (state.role === 'viewer' ? 'Not acknowledged'
              : h('button', { type: 'button', 'data-key': `ack-${e.id}`, onclick: () => acknowledge(e) }, 'Acknowledge')) : '')));
      labelCells(body);
    },
  };
}
