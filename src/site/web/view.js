// Small helpers of the site's page: elements built from text only (a value from a tag or a
// gateway is never read as HTML), times, CSV.

// An element: props are attributes (aria-*, data-*, href, ...), a few properties (className,
// hidden, value, checked, disabled) and on* handlers; children are nodes or text.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key === 'className' || key === 'hidden' || key === 'value' || key === 'checked' || key === 'disabled') el[key] = value;
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

// Puts nodes into a container in place of what it held, keeping the keyboard's focus on the
// element with the same data-key.
export function fill(container, ...nodes) {
  const focused = document.activeElement;
  const key = focused && container.contains(focused) ? focused.getAttribute('data-key') : null;
  container.replaceChildren(...nodes.flat().filter((n) => n));
  if (key) {
    const again = container.querySelector(`[data-key="${CSS.escape(key)}"]`);
    if (again) again.focus();
  }
}

// Keeps a container's children in step with a list: an item's node is made again only when its
// version (the text it shows) changed, and the nodes are put back only when the order changed,
// so a list of a thousand tags costs the browser only what moved.
export function keyed(container, items, key, version, make) {
  const before = container.keyedNodes || new Map();
  const after = new Map();
  const keys = [];
  const nodes = items.map((item) => {
    const k = key(item);
    const v = version(item);
    let entry = before.get(k);
    if (!entry || entry.v !== v) entry = { node: make(item), v };
    after.set(k, entry);
    keys.push(k);
    return entry.node;
  });
  const sameOrder = container.keyedOrder && container.keyedOrder.length === keys.length &&
    keys.every((k, i) => container.keyedOrder[i] === k) && container.children.length === nodes.length;
  container.keyedNodes = after;
  container.keyedOrder = keys;
  let changed = false;
  if (sameOrder) {
    nodes.forEach((node, i) => {
      const now = container.children[i];
      if (now !== node) {
        const focusKey = now.contains(document.activeElement) ? document.activeElement.getAttribute('data-key') : null;
        now.replaceWith(node);
        if (focusKey) node.querySelector(`[data-key="${CSS.escape(focusKey)}"]`)?.focus();
        changed = true;
      }
    });
  } else {
    fill(container, nodes);
    changed = true;
  }
  return changed;
}

// Each cell of a table's body names its column (data-label): on a phone the rows are shown as
// cards, each value under its column's name.
export function labelCells(tbody) {
  const names = [...tbody.closest('table').querySelectorAll('thead th')].map((th) => th.textContent.trim());
  for (const row of tbody.rows) [...row.cells].forEach((cell, i) => cell.setAttribute('data-label', names[i] || ''));
}

const pad = (n) => String(n).padStart(2, '0');
export function dayText(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
// A time as the page shows it: the clock time today, the date and time before.
export function timeText(iso) {
  if (!iso) return '';
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return '';
  const clock = `${pad(t.getHours())}:${pad(t.getMinutes())}:${pad(t.getSeconds())}`;
  return dayText(t) === dayText(new Date()) ? clock : `${dayText(t)} ${clock}`;
}
export function agoText(iso, nowMs) {
  if (!iso) return 'never';
  const s = Math.max(0, Math.round((nowMs - new Date(iso).getTime()) / 1000));
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  return `${Math.floor(s / 86400)} d ago`;
}

// A CSV field: quoted when it holds a separator, a quote or a line end; one a spreadsheet would
// take for a formula starts with a quote mark.
function csvField(value) {
  let t = value === undefined || value === null ? '' : String(value);
  if (/^[=+\-@]/.test(t)) t = `'${t}`;
  return /[",\r\n]/.test(t) ? `"${t.replaceAll('"', '""')}"` : t;
}
export function csvText(rows) {
  return rows.map((r) => r.map(csvField).join(',')).join('\r\n') + '\r\n';
}
export function download(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const a = h('a', { href: url, download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The kinds of event and those that are alarms, as the service says them (/api/session).
export const ALARMS = [];
export const EVENT_KINDS = [];
export function takeKinds(session) {
  EVENT_KINDS.splice(0, EVENT_KINDS.length, ...(session.event_kinds || []));
  ALARMS.splice(0, ALARMS.length, ...(session.alarm_kinds || []));
}
export const KIND_TEXT = {
  entered: 'Entered', left: 'Left', away: 'Away', back: 'Back', tamper: 'Tamper', battery_low: 'Battery low',
  reader_down: 'Reader down', reader_up: 'Reader up', gateway_offline: 'Gateway offline', gateway_online: 'Gateway online',
};
export const tagLabel = (t) => (t.name ? t.name : t.uid);
