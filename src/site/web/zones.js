// Zones: a card per zone with its tags now, and the tags away.
import { h, fill, keyed, agoText, tagLabel } from './view.js';
import { state, main, alarmsText } from './live.js';

// A zone's card lists this many tags; the rest are in the tag list, searched by the zone.
const ZONE_TAGS_SHOWN = 50;

export function zonesView() {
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
