// The tag list: search, sort, export as shown.
import { h, fill, keyed, labelCells, timeText, agoText, csvText, download } from './view.js';
import { state, main, alarmsText, rssiText } from './live.js';

// The tag list shows this many rows at first, more on asking.
const TAG_ROWS_SHOWN = 200;

const TAG_COLUMNS = [
  ['uid', 'ID'], ['name', 'Name'], ['zone', 'Zone'], ['since', 'Since'], ['rssi', 'RSSI by gateway'],
  ['battery_pct', 'Battery %'], ['last_seen', 'Last seen'],
];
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
export function tagsView() {
  const body = h('tbody');
  const count = h('p', { className: 'count-line', role: 'status' });
  let rowsShown = TAG_ROWS_SHOWN;
  const more = h('button', { type: 'button', id: 'tags-more', hidden: true, onclick: () => { rowsShown += TAG_ROWS_SHOWN; this_.update(); } });
  const head = h('tr');
  // On a phone the table's head is hidden (its rows are cards): the same sorting from a list.
  const sortChoice = h('select', { id: 'tag-sort', className: 'phone-only', onchange: (e) => {
    const [key, dir] = e.target.value.split(' ');
    state.sort = { key, dir: Number(dir) };
    drawHead();
    this_.update();
  } }, TAG_COLUMNS.flatMap(([key, text]) => [h('option', { value: `${key} 1` }, `${text} ▲`), h('option', { value: `${key} -1` }, `${text} ▼`)]));
  const drawHead = () => {
    sortChoice.value = `${state.sort.key} ${state.sort.dir}`;
    drawColumns();
  };
  const drawColumns = () => fill(head, TAG_COLUMNS.map(([key, text]) => h('th', {
    scope: 'col', 'aria-sort': state.sort.key === key ? (state.sort.dir > 0 ? 'ascending' : 'descending') : 'none' },
  h('button', { type: 'button', 'data-key': `sort-${key}`, onclick: () => {
    state.sort = { key, dir: state.sort.key === key ? -state.sort.dir : 1 };
    drawHead();
    this_.update();
  } }, text))));
  const search = h('input', { type: 'search', id: 'tag-search', value: state.search, placeholder: 'ID, name or zone',
    oninput: (e) => { state.search = e.target.value; this_.update(); } });
  const exportButton = h('button', { type: 'button', id: 'tags-csv', onclick: () => {
    // The same columns and values as the service's own CSV (GET /api/tags?format=csv).
    download('tags.csv', csvText([['uid', 'name', 'zone', 'since', 'last_seen', 'battery_pct', 'alarms', 'rssi'],
      ...visibleTags().map((t) => [t.uid, t.name || '', t.zone, t.since || '', t.last_seen, t.battery_pct ?? '',
        (t.alarms || []).join(' '), Object.entries(t.rssi || {}).sort().map(([g, v]) => `${g}=${Number(v).toFixed(1)}`).join(' ')])]));
  } }, 'Export the list as CSV');
  fill(main, h('section', { 'aria-labelledby': 'tags-title' }, h('h2', { id: 'tags-title' }, 'Tags'),
    h('div', { className: 'tools' }, h('label', { for: 'tag-search' }, 'Search'), search,
      h('label', { for: 'tag-sort', className: 'phone-only' }, 'Sort by'), sortChoice, exportButton),
    count,
    h('div', { className: 'scroll', tabindex: '0', role: 'region', 'aria-label': 'Tags' },
      h('table', { className: 'list', id: 'tags-table', 'aria-label': 'Tags' }, h('thead', {}, head), body)), more));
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
