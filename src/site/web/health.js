// The site's health: broker, database, every gateway.
import { h, fill, labelCells, timeText, agoText } from './view.js';
import { state, main, gatewayDown } from './live.js';

export function healthView() {
  const cards = h('div', { className: 'cards' });
  const body = h('tbody');
  fill(main, h('section', { 'aria-labelledby': 'health-title' }, h('h2', { id: 'health-title' }, 'Site health'), cards,
    h('h3', {}, 'Gateways'),
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Gateways' },
      h('table', { className: 'list', id: 'gateways-table', 'aria-label': 'Gateways' }, h('thead', {}, h('tr', {},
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
