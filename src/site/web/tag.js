// One tag: where it was over a chosen day (a step plot of its zones) and its RSSI at each gateway
// over the last hour.
import { h, fill, labelCells, dayText, timeText, agoText, download, tagLabel } from './view.js';
import { state, main, ask, alarmsText, rssiText } from './live.js';

export function tagView(uid) {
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
      h('table', { className: 'list', id: 'visits-table', 'aria-label': 'Visits' }, h('thead', {}, h('tr', {},
        ['Zone', 'Entered', 'Left', 'Reports', 'Best RSSI'].map((c) => h('th', { scope: 'col' }, c)))), visitsBody)),
    h('h3', {}, 'RSSI at each gateway, last hour'), rssi));
  const plots = {};
  // A plot as wide as its card's inside (the card's padding is 0.5rem a side).
  const width = (into) => Math.max(280, into.clientWidth - 16);
  const resize = new ResizeObserver(() => Object.values(plots).forEach((p) => p.setSize({ width: width(p.root.parentElement), height: p.height })));
  resize.observe(main);
  // Times on the axes as the browser's locale writes a clock (24-hour where that is the custom);
  // room on the right so the last one is not cut.
  const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  const timeAxis = { values: (u, splits) => splits.map((s) => clock.format(new Date(s * 1000))), size: 40 };
  function plot(name, into, options, data) {
    plots[name]?.destroy();
    const axes = options.axes ?? [{}, {}];
    plots[name] = new window.uPlot({ width: width(into), height: 220, padding: [null, 28, null, null], ...options,
      axes: [{ ...timeAxis, ...axes[0] }, ...axes.slice(1)] }, data, into);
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
