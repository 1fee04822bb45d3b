/*
 * Keeps the current picture of tags, gateways and zones from the gateways' messages, and turns it
 * into published states, events and history records. message() hands each arrival to its handler;
 * the handlers feed the tracker, and the changes it decides, at once or in tick(), go through
 * zoneChange(), which closes and opens visits. Output gathers in m_out, while tags, zones and
 * visits to be sent or saved later are marked and worked off by tick() in slices. restore()
 * belongs before the first message, because later states are compared with what it loads;
 * republish() then sends the whole picture.
 */
#include "site/site_service.h"
#include "host/tag_id.h"

#include "host/console_log.h"
#include "host/key_file.h"
#include "mqtt/client.h"
#include "site/site_json.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace site {

// The topic pattern is split once into its levels, quavi/+ into quavi and +, and handed to
// ReadGatewayMessage with each message.
SiteService::SiteService(const SiteConfig& config, History* history)
    : m_c(config), m_history(history), m_tracker(config.presence), m_pattern(config.gateways.split('/')) {
    for (auto it = m_c.zones.constBegin(); it != m_c.zones.constEnd(); ++it) m_tracker.setZone(it.key(), it.value());
}

// The pattern's + stays in the filters, as in quavi/+/tags/+, so a gateway that first appears
// later is covered without subscribing again.
QList<QByteArray> SiteService::subscriptions() const {
    const QByteArray& p = m_c.gateways;
    return {p + "/tags/+",       p + "/tags/+/availability", p + "/events",
            p + "/bridge/state", p + "/bridge/info",         p + "/bridge/reader"};
}

// Finds the gateway's record or makes it at the first mention, so even a refused message puts its
// gateway on the list. The reference points into m_gateways: do not keep it across a call that may
// add another gateway.
SiteService::GatewayNow& SiteService::gateway(const QByteArray& name) {
    auto it = m_gateways.find(name);
    if (it == m_gateways.end()) {
        it = m_gateways.insert(name, GatewayNow{});
        it->name = name;
        it->zone = m_tracker.zoneOf(name);
    }
    return *it;
}

// Counts in the service's total and in the gateway's own before deciding whether to speak, so the
// reason in the journal is that of the gateway's first refusal only.
void SiteService::refuse(const QByteArray& gw, const QString& why) {
    ++m_counts.refused;
    ++gateway(gw).refused;
    // Said once per gateway: a gateway that keeps sending what the site cannot take would flood
    // the journal.
    if (!m_refusalsTold.contains(gw)) {
        m_refusalsTold.insert(gw);
        host::Say(host::Priority::Warning,
                  QStringLiteral("gateway %1: a message not taken (%2); such messages are counted, not said again")
                      .arg(host::LogSafe(QString::fromUtf8(gw), 64), why));
    }
}

// Counts the message whatever its kind, then acts on it. For tags, m.atMs says when something
// happened, while nowMs only moves the gateway's last-seen time.
void SiteService::message(const QByteArray& topic, const QByteArray& payload, std::int64_t nowMs) {
    ++m_counts.messages;
    const GatewayMessage m = ReadGatewayMessage(m_pattern, topic, payload, nowMs);
    using Kind = GatewayMessage::Kind;
    switch (m.kind) {
    case Kind::NotOurs:
    case Kind::Ignored: return;
    case Kind::Refused: return refuse(m.gateway, m.why);
    case Kind::TagState: return tagState(m, nowMs);
    case Kind::TagGone:
        // One gateway losing the tag changes the zone only when the tracker answers with a change.
        if (auto c = m_tracker.lost(m.uid, m.gateway, m.atMs)) zoneChange(*c);
        return;
    case Kind::Event: return gatewayEvent(m, nowMs);
    case Kind::BridgeState:
    case Kind::ReaderState: return bridgeState(m, nowMs);
    case Kind::BridgeInfo: {
        GatewayNow& g = gateway(m.gateway);
        g.info = m.info;
        g.lastSeenMs = std::max(g.lastSeenMs, nowMs);
        m_pageGateways = true;
        return;
    }
    // Called only for its side effect: the gateway gets a record.
    case Kind::BridgeOther: gateway(m.gateway); return;
    }
}

// Takes one tag report: battery first, then signal history, then the tracker, then the open visit.
// The tag's record has to exist before the tracker is asked, because zoneChange() looks it up to
// set the away flag and to publish.
void SiteService::tagState(const GatewayMessage& m, std::int64_t nowMs) {
    const QByteArray& gw = m.gateway;
    const QByteArray& uid = m.uid;
    const std::int64_t when = m.atMs;
    ++m_counts.states;
    GatewayNow& g = gateway(gw);
    ++g.reports;
    g.lastSeenMs = std::max(g.lastSeenMs, nowMs);

    // The lookup makes a missing record, and its empty uid shows that it is new. The reference is
    // used to the end of the method, so nothing called on the way should add another tag.
    Tag& t = m_tags[uid];
    const bool fresh = t.uid.isEmpty();
    t.uid = uid;
    // A tag forgotten while away comes back as a return, not as a tag never seen.
    if (fresh && m_forgotten.remove(uid)) {
        // With away set, zoneChange() emits "back" once the tag is placed. The tag also leaves
        // m_pageGone, or the page would be told that it is gone and present at once.
        t.away = true;
        m_pageGone.remove(uid);
    }
    // A report older than the last one does not move the time back.
    t.lastSeenMs = std::max(t.lastSeenMs, when);
    if (m.batteryPct) {
        t.batteryPct = *m.batteryPct;
        // The event marks the crossing, not the level. With a limit of 20, a fall from 21 to 20
        // emits it, 19 stays silent, and after 25 has cleared the flag the next 20 emits it again.
        const bool low = t.batteryPct <= m_c.batteryLowPct;
        if (low && !t.batteryLow)
            emitEvent(QStringLiteral("battery_low"), uid, m_tracker.zone(uid), QString::fromUtf8(gw),
                      QString::number(t.batteryPct), when);
        if (low != t.batteryLow) {
            markDue(t);
            m_pageUrgent = true;
        }
        t.batteryLow = low;
    }
    // Queued ahead of the tag's first state. Tags loaded by restore() are not fresh; republish()
    // describes those.
    if (fresh && m_c.discovery) describeTag(uid);
    keepRssi(t, gw, m.rssi, when);
    m_pageTags.insert(uid);

    if (std::optional<ZoneChange> c = m_tracker.report(uid, gw, m.rssi, when)) zoneChange(*c);
    // Looked up after zoneChange(), which may have replaced the visit. A report counts only if its
    // gateway serves the zone the tag is in: a tag placed in the office but also heard from the
    // hall gains nothing from the hall's report. The report that caused a move is the first one
    // counted for the new visit.
    auto v = m_visits.find(uid);
    if (v != m_visits.end() && v->visit.zone == m_tracker.zoneOf(gw) && v->visit.zone == m_tracker.zone(uid)) {
        v->visit.reports += 1;
        v->visit.lastMs = std::max(v->visit.lastMs, when);
        v->visit.bestRssi = std::max(v->visit.bestRssi, m.rssi);
        m_visitsDirty.insert(uid);
    }
    // With an interval of 10, a tag published at second 100 becomes due with its first report from
    // second 110 on; with 0 each report makes it due.
    if (m_c.publishIntervalSeconds == 0 || nowMs - t.publishedMs >= std::int64_t(m_c.publishIntervalSeconds) * 1000)
        markDue(t);
}

void SiteService::gatewayEvent(const GatewayMessage& m, std::int64_t nowMs) {
    const QByteArray& gw = m.gateway;
    const QByteArray& uid = m.uid;
    // Set before the check below, because a gateway whose event is refused has still been heard.
    gateway(gw).lastSeenMs = std::max(gateway(gw).lastSeenMs, nowMs);
    if (!m.why.isEmpty()) return refuse(gw, m.why);
    if (m.eventKind == QStringLiteral("disappeared") || m.eventKind == QStringLiteral("removed")) {
        if (auto c = m_tracker.lost(uid, gw, m.atMs)) zoneChange(*c);
    } else if (m.eventKind == QStringLiteral("tamper")) {
        // A tag the tracker does not know is given the zone of the gateway that reported it.
        const std::optional<ZoneTracker::TagView> view = m_tracker.tag(uid);
        emitEvent(QStringLiteral("tamper"), uid, view ? view->zone : m_tracker.zoneOf(gw), QString::fromUtf8(gw),
                  QString(), m.atMs);
        // Without this test the lookup would add a record with an empty uid for a tag that has
        // never reported.
        if (m_tags.contains(uid)) {
            m_tags[uid].tamper = true;
            markDue(m_tags[uid]);
            m_pageTags.insert(uid);
            m_pageUrgent = true;
        }
    }
}

// Handles the gateway's own state and its reader's with the same steps; the reference named now
// picks the flag that is compared and then overwritten.
void SiteService::bridgeState(const GatewayMessage& m, std::int64_t nowMs) {
    const QByteArray& gw = m.gateway;
    GatewayNow& g = gateway(gw);
    const bool online = m.online;
    const bool reader = m.kind == GatewayMessage::Kind::ReaderState;
    bool& now = reader ? g.readerOnline : g.online;
    // A gateway's first state this run (its retained copy after a restart) is news only when it
    // differs from what the history kept: an open outage, or none.
    const bool known = reader ? g.readerKnown : m_stateSeen.contains(gw);
    if (!reader) m_stateSeen.insert(gw);
    // After a restore with an open gateway outage the state counts as known and offline: another
    // offline is no change, while online emits gateway_online and ends the outage. With no open
    // outage, a first offline does count as a change and begins one.
    const bool changed = now != online || !known;
    // For the tracker a gateway is up when it is online and its reader is not known to be down.
    // Taken before and after the assignment, so the tracker hears only real turns: a reader going
    // down behind a gateway already offline changes nothing for it.
    const bool wasUp = g.online && (!g.readerKnown || g.readerOnline);
    now = online;
    if (reader) g.readerKnown = true;
    g.lastSeenMs = std::max(g.lastSeenMs, nowMs);
    const bool isUp = g.online && (!g.readerKnown || g.readerOnline);
    if (wasUp != isUp) m_tracker.gatewayDown(gw, !isUp, nowMs);
    if (!changed) return;
    m_pageGateways = m_pageUrgent = true;
    const QString what = reader ? QStringLiteral("reader") : QStringLiteral("gateway");
    const QString kind = reader ? (online ? QStringLiteral("reader_up") : QStringLiteral("reader_down"))
                                : (online ? QStringLiteral("gateway_online") : QStringLiteral("gateway_offline"));
    // A gateway or reader first seen online is no news.
    if (online && !known) return;
    emitEvent(kind, QByteArray(), g.zone, QString::fromUtf8(gw), QString(), nowMs);
    // When the outage began is not kept here, so the ending record carries the present time in
    // both places.
    if (m_history) {
        if (online)
            m_history->outageEnded({QString::fromUtf8(gw), what, nowMs, nowMs});
        else
            m_history->outageBegan({QString::fromUtf8(gw), what, nowMs, std::nullopt});
    }
}

// Sends one event to the history, the bus and the onEvent callback. The history comes first
// because it gives the number that the other two carry; without a history the bus message has no
// id.
void SiteService::emitEvent(const QString& kind, const QByteArray& uid, const QString& zone, const QString& gw,
                            const QString& detail, std::int64_t atMs, std::int64_t decidedMs) {
    ++m_counts.events;
    Event e;
    e.atMs = atMs;
    e.kind = kind;
    e.uid = uid;
    e.zone = zone;
    e.gateway = gw;
    e.detail = detail;
    // Its number from the start: the page can acknowledge it without asking for it again.
    if (m_history) e.id = m_history->event(e);
    QJsonObject o;
    if (e.id) o.insert(QStringLiteral("id"), double(e.id));
    o.insert(QStringLiteral("event"), kind);
    if (!uid.isEmpty()) o.insert(QStringLiteral("uid"), QString::fromUtf8(uid));
    if (!zone.isEmpty()) o.insert(QStringLiteral("zone"), zone);
    if (!gw.isEmpty()) o.insert(QStringLiteral("gateway"), gw);
    if (!detail.isEmpty()) o.insert(QStringLiteral("detail"), detail);
    o.insert(QStringLiteral("time"), Iso(atMs));
    // Present only when the decision came at another time than the event: a tag that entered at
    // 09:00:00 and was decided at 09:00:10 has both times.
    if (decidedMs != 0 && decidedMs != atMs) o.insert(QStringLiteral("decided"), Iso(decidedMs));
    // Not retained, unlike the tag and zone states, so a later subscriber does not take an old
    // event for a new one.
    m_out << Publish{m_c.topic + "/events", Compact(o), false};
    if (onEvent) onEvent(e);
}

// Carries one decision of the tracker through visits, zone sets, events and the tag's state. An
// empty c.from means the tag was in no zone, an empty c.to that it went away; a move has both and
// emits "left", then "entered". The old visit has to be closed before the new one is stored,
// because m_visits holds one per tag.
void SiteService::zoneChange(const ZoneChange& c) {
    ++m_counts.zoneChanges;
    const QString gwNone;
    // The visit that ends: at the deciding report, or for a tag gone away at its last report.
    auto v = m_visits.find(c.uid);
    if (v != m_visits.end()) {
        // A tag that entered at second 10, was last heard at 50 and was judged away at 110 left at
        // 50. The maximum keeps the end from falling before the entry, and the next line keeps the
        // last report from falling after the end.
        v->visit.leftMs = c.to.isEmpty() ? std::max(v->visit.enteredMs, c.lastHeardMs) : c.atMs;
        v->visit.lastMs = std::min(std::max(v->visit.lastMs, v->visit.enteredMs), *v->visit.leftMs);
        if (m_history) m_history->visitUpdated(v->visit);
        m_visits.erase(v);
    }
    // Has to be set before publishTag() below, which sends nothing for a tag without a zone that
    // is not marked away.
    if (c.to.isEmpty() && m_tags.contains(c.uid)) m_tags[c.uid].away = true;
    if (!c.from.isEmpty()) {
        m_zoneTags[c.from].remove(c.uid);
        m_zonesDirty.insert(c.from);
        // The detail names the zone the tag went to and is empty for "away".
        emitEvent(c.to.isEmpty() ? QStringLiteral("away") : QStringLiteral("left"), c.uid, c.from, gwNone, c.to,
                  c.to.isEmpty() ? c.lastHeardMs : c.atMs);
    }
    if (!c.to.isEmpty()) {
        // The exchange runs only when the tag came from no zone and has a record, and it clears
        // the flag in the same step, so one absence gives one "back". A tag never seen before
        // gives "entered" alone.
        const bool back = c.from.isEmpty() && m_tags.contains(c.uid) && std::exchange(m_tags[c.uid].away, false);
        Visit visit{c.uid, c.to, c.atMs, std::nullopt, c.atMs, 0, 0};
        if (const std::optional<ZoneTracker::TagView> view = m_tracker.tag(c.uid)) {
            for (auto it = view->rssi.constBegin(); it != view->rssi.constEnd(); ++it)
                if (m_tracker.zoneOf(it.key()) == c.to) visit.bestRssi = std::max(visit.bestRssi, int(it.value()));
        }
        m_visits.insert(c.uid, OpenVisit{visit});
        if (m_history) m_history->visitOpened(visit);
        m_zoneTags[c.to].insert(c.uid);
        m_zonesDirty.insert(c.to);
        if (back) emitEvent(QStringLiteral("back"), c.uid, c.to, gwNone, QString(), c.atMs);
        emitEvent(QStringLiteral("entered"), c.uid, c.to, gwNone, c.from, c.atMs, c.decidedMs);
        if (m_c.discovery && !m_zonesDescribed.contains(c.to)) describeZone(c.to);
    }
    // The tag's retained state goes out with the decision (Home Assistant reads the zone there),
    // not at the next beat.
    if (m_tags.contains(c.uid)) publishTag(c.uid, std::max(c.decidedMs, c.atMs));
    m_pageTags.insert(c.uid);
    m_pageUrgent = true;
}

// Hands over what changed since the last call and empties the marks, so a second caller would find
// nothing. The IDs are sorted to give a steady order.
SiteService::PageChanges SiteService::takePageChanges() {
    PageChanges c;
    c.tags = QList<QByteArray>(m_pageTags.begin(), m_pageTags.end());
    std::sort(c.tags.begin(), c.tags.end());
    m_pageTags.clear();
    c.gone = QList<QByteArray>(m_pageGone.begin(), m_pageGone.end());
    std::sort(c.gone.begin(), c.gone.end());
    m_pageGone.clear();
    c.gateways = std::exchange(m_pageGateways, false);
    c.urgent = std::exchange(m_pageUrgent, false);
    return c;
}

// Adds a signal sample to the tag's short history. A sample holds a 16-bit index instead of the
// gateway's name; names are only appended to the table, so the index in an old sample stays valid.
void SiteService::keepRssi(Tag& t, const QByteArray& gw, int rssi, std::int64_t atMs) {
    auto index = m_gatewayIndex.constFind(gw);
    if (index == m_gatewayIndex.constEnd()) {
        // Beyond this the index would no longer fit the sample; further gateways get no signal
        // history, but their reports count as usual.
        if (m_gatewayNames.size() >= 0xffff) return;
        index = m_gatewayIndex.insert(gw, std::uint16_t(m_gatewayNames.size()));
        m_gatewayNames << gw;
    }
    // Whole seconds since 1970 fit 32 unsigned bits until the year 2106.
    const auto at = std::uint32_t(atMs / 1000);
    // One point a step per gateway: the newest samples are at the end.
    for (auto it = t.rssi.crbegin(); it != t.rssi.crend() && it->atSeconds + kRssiStepSeconds > at; ++it)
        if (it->gateway == *index) return;
    // Trimming waits until the oldest sample is 300 seconds past the kept time and then removes
    // all that are too old, so the front of the list is not shifted for each new sample.
    if (!t.rssi.isEmpty() && t.rssi.constFirst().atSeconds + kRssiKeptSeconds + 300 < at) {
        const auto keep = std::find_if(t.rssi.cbegin(), t.rssi.cend(),
                                       [&](const RssiSample& s) { return s.atSeconds + kRssiKeptSeconds >= at; });
        t.rssi.erase(t.rssi.cbegin(), keep);
    }
    t.rssi.append(RssiSample{at, *index, std::int16_t(rssi)});
}

// The span is measured back from the tag's newest sample, not from now, so a tag long silent still
// shows its last stretch. The filter is needed because keepRssi() leaves samples up to 300 seconds
// too old in place.
QList<SiteService::RssiPoint> SiteService::rssiHistory(const QByteArray& uid) const {
    QList<RssiPoint> out;
    const auto t = m_tags.constFind(uid);
    if (t == m_tags.constEnd() || t->rssi.isEmpty()) return out;
    const std::uint32_t newest = t->rssi.constLast().atSeconds;
    for (const RssiSample& s : t->rssi)
        if (s.atSeconds + kRssiKeptSeconds >= newest)
            out << RssiPoint{m_gatewayNames[s.gateway], std::int64_t(s.atSeconds) * 1000, s.rssi};
    return out;
}

void SiteService::brokerConnected(bool connected, std::int64_t nowMs) { m_tracker.siteHears(connected, nowMs); }

// Rebuilds gateways, tags and zones from the outages and visits still open in the history. It
// publishes nothing itself; republish() does that afterwards. Without a history the service starts
// empty.
void SiteService::restore(std::int64_t nowMs) {
    if (!m_history) return;
    // The gateways and readers the run before saw down (their outage still open).
    for (const Outage& o : m_history->outages(nowMs)) {
        if (o.endedMs) continue;
        const QByteArray gw = o.gateway.toUtf8();
        GatewayNow& g = gateway(gw);
        if (o.what == QStringLiteral("reader")) {
            g.readerKnown = true;
            g.readerOnline = false;
        } else {
            m_stateSeen.insert(gw);
            g.online = false;
        }
        // Told for a reader's outage as well, in line with bridgeState(), and dated from when the
        // outage began, not from this start.
        m_tracker.gatewayDown(gw, true, o.beganMs);
    }
    for (const Visit& v : m_history->openVisits()) {
        m_tracker.restore(v.uid, v.zone, v.enteredMs, std::max(v.lastMs, v.enteredMs));
        m_visits.insert(v.uid, OpenVisit{v});
        m_zoneTags[v.zone].insert(v.uid);
        m_zonesDirty.insert(v.zone);
        Tag& t = m_tags[v.uid];
        // The uid marks the record as in use, so the tag's next report is not taken for its first.
        t.uid = v.uid;
        t.lastSeenMs = std::max(v.lastMs, v.enteredMs);
        t.publishedMs = nowMs; // it was published by the run before
    }
}

// Does one step of timed work, over several calls if the budget runs out. While m_stepOpen is set,
// a call resumes at the saved positions and does not ask the tracker again. SiteRun holds new
// messages back while the service is behind, so decisions already made are applied before newer
// reports. A budget of 0 runs the step to its end.
void SiteService::tick(std::int64_t nowMs, int budgetMs) {
    QElapsedTimer slice;
    slice.start();
    // Checked every 32 pieces of work: a clock read costs more than a piece.
    int pieces = 0;
    // Since the count starts anew, a call gets through at least 32 pieces if there are that many,
    // and even a tiny budget makes progress.
    const auto spent = [&] { return budgetMs > 0 && (++pieces & 31) == 0 && slice.elapsed() >= budgetMs; };
    if (!m_stepOpen) {
        m_stepOpen = true;
        m_changes = m_tracker.tick(nowMs);
        m_nextChange = 0;
        if (m_c.forgetAfterMs > 0 && nowMs - m_lastForgetMs >= kForgetEveryMs) {
            m_lastForgetMs = nowMs;
            forgetQuiet(nowMs);
        }
    }
    while (m_nextChange < m_changes.size()) {
        // The position moves on before the budget is checked, so a pause never applies a change
        // twice.
        zoneChange(m_changes[m_nextChange++]);
        if (spent()) return;
    }
    m_changes.clear();
    m_nextChange = 0;
    // The tags due, not every tag present.
    while (m_nextDue < m_dueTags.size()) {
        const QByteArray uid = m_dueTags[m_nextDue++];
        const auto t = m_tags.constFind(uid);
        // A tag that zoneChange() has already published is no longer due, and a forgotten one is
        // not found; both entries are passed over.
        if (t != m_tags.constEnd() && t->due) publishTag(uid, nowMs);
        if (spent()) return;
    }
    m_dueTags.clear();
    m_nextDue = 0;
    // A zone goes out once per step, however many tags entered or left it.
    for (const QString& z : std::exchange(m_zonesDirty, {})) publishZone(z);
    // The open visits' progress at every tick (the history keeps only the newest of each while
    // it waits): a restart, even after a kill, finds their last report.
    for (auto it = m_visitsDirty.begin(); it != m_visitsDirty.end();) {
        // A visit closed since it was marked is no longer found, and only its mark goes. If the
        // tag has entered another zone meanwhile, the progress written is that of the new visit.
        const auto v = m_visits.constFind(*it);
        if (m_history && v != m_visits.constEnd()) m_history->visitProgress(v->visit);
        it = m_visitsDirty.erase(it);
        if (spent()) return;
    }
    // Reached only when every list above is worked off; the next call then starts a new step.
    m_stepOpen = false;
}

// Drops tags that have been away and silent for the configured time, 24 hours by default. A tag
// with an open visit, a zone or a publish still due stays. The IDs are collected first because
// m_tags must not shrink while it is walked, and they are kept in m_forgotten so that tagState()
// can recognise a return.
void SiteService::forgetQuiet(std::int64_t nowMs) {
    QList<QByteArray> quiet;
    for (const Tag& t : std::as_const(m_tags))
        if (t.away && !t.due && nowMs - t.lastSeenMs >= m_c.forgetAfterMs && !m_visits.contains(t.uid) &&
            m_tracker.zone(t.uid).isEmpty())
            quiet << t.uid;
    for (const QByteArray& uid : quiet) {
        m_tags.remove(uid);
        m_tracker.forget(uid);
        m_visitsDirty.remove(uid);
        m_tagsDescribed.remove(uid);
        m_pageTags.remove(uid);
        m_pageGone.insert(uid);
        m_forgotten.insert(uid);
    }
    m_counts.forgotten += std::uint64_t(quiet.size());
}

// Joins the tag's own record with the tracker's view of its place. If the tracker does not know
// the tag, the zone stays empty and the start 0, which TagJson() writes as away and null.
std::optional<SiteService::TagNow> SiteService::tagNow(const QByteArray& uid) const {
    const auto t = m_tags.constFind(uid);
    if (t == m_tags.constEnd()) return std::nullopt;
    TagNow n;
    n.uid = uid;
    n.name = m_c.names.value(uid);
    n.lastSeenMs = t->lastSeenMs;
    n.batteryPct = t->batteryPct;
    n.tamper = t->tamper;
    n.batteryLow = t->batteryLow;
    if (const std::optional<ZoneTracker::TagView> view = m_tracker.tag(uid)) {
        n.zone = view->zone;
        n.sinceMs = view->sinceMs;
        n.rssi = view->rssi;
    }
    return n;
}

QList<SiteService::TagNow> SiteService::tagsNow() const {
    QList<QByteArray> uids = m_tags.keys();
    std::sort(uids.begin(), uids.end());
    QList<TagNow> out;
    // The IDs come from m_tags itself, so tagNow() has a value for each.
    for (const QByteArray& uid : uids) out << *tagNow(uid);
    return out;
}

QList<SiteService::GatewayNow> SiteService::gatewaysNow() const {
    QList<QByteArray> names = m_gateways.keys();
    std::sort(names.begin(), names.end());
    QList<GatewayNow> out;
    for (const QByteArray& n : names) out << m_gateways[n];
    return out;
}

// Joins three sources, since none is complete: a configured zone may have no gateway heard yet, a
// gateway may have no zone configured, and a restored visit may name a zone no longer in the
// configuration.
QStringList SiteService::zones() const {
    QSet<QString> all;
    for (const QString& z : m_c.zones) all.insert(z);
    for (const GatewayNow& g : m_gateways) all.insert(g.zone);
    for (auto it = m_zoneTags.constBegin(); it != m_zoneTags.constEnd(); ++it) all.insert(it.key());
    QStringList list(all.begin(), all.end());
    list.sort();
    return list;
}

// The uid must be in m_tags, or the lookup would add an empty record. The due mark is cleared even
// when nothing is sent, and in that case publishedMs stays as it was, so the publish interval does
// not start anew.
void SiteService::publishTag(const QByteArray& uid, std::int64_t nowMs) {
    Tag& t = m_tags[uid];
    t.due = false;
    // A tag not yet placed (heard, its dwell time not over) is neither here nor away.
    if (m_tracker.zone(uid).isEmpty() && !t.away) return;
    t.publishedMs = nowMs;
    const QJsonObject o = TagJson(*tagNow(uid));
    m_out << Publish{tagTopic(uid), Compact(o), true};
}

// A zone whose last tag has left keeps its entry with an empty set, so it gives an empty list just
// as an unknown zone does.
QList<QByteArray> SiteService::zoneTags(const QString& zone) const {
    const auto it = m_zoneTags.constFind(zone);
    if (zone.isEmpty() || it == m_zoneTags.constEnd()) return {};
    QList<QByteArray> uids(it->begin(), it->end());
    std::sort(uids.begin(), uids.end());
    return uids;
}

// Sends the full list each time, not the difference; an emptied zone goes out with count 0 and an
// empty array, which replaces the retained list before it.
void SiteService::publishZone(const QString& zone) {
    const QList<QByteArray> uids = zoneTags(zone);
    QJsonArray tags;
    for (const QByteArray& u : uids) tags << QString::fromUtf8(u);
    QJsonObject o;
    o.insert(QStringLiteral("zone"), zone);
    o.insert(QStringLiteral("count"), tags.size());
    o.insert(QStringLiteral("tags"), tags);
    m_out << Publish{m_c.topic + "/zones/" + mqtt::TopicLevel(zone.toUtf8()), Compact(o), true};
}

void SiteService::describeTag(const QByteArray& uid) {
    m_tagsDescribed.insert(uid);
    // A sensor whose state is the zone's name: Home Assistant's device tracker takes only its
    // own zones (home, not_home, places on a map), not the rooms of a site.
    const QString name = m_c.names.value(uid, QString::fromUtf8(uid));
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("quavi_tag_") + QString::fromUtf8(uid)}},
        {QStringLiteral("name"), name},
        {QStringLiteral("manufacturer"), QStringLiteral("Quavi")},
        {QStringLiteral("model"), QStringLiteral("active tag")}};
    // The state topic has to be the one publishTag() sends to, hence tagTopic() in both. The same
    // message also serves as the attributes, so Home Assistant shows its other fields beside the
    // zone. The unique_id is built from the tag's ID alone, so a changed friendly name does not
    // make a second sensor.
    QJsonObject o{{QStringLiteral("name"), QStringLiteral("Zone")},
                  {QStringLiteral("unique_id"), QStringLiteral("quavi_site_%1_zone").arg(QString::fromUtf8(uid))},
                  {QStringLiteral("object_id"), QStringLiteral("quavi_%1_zone").arg(QString::fromUtf8(uid))},
                  {QStringLiteral("state_topic"), QString::fromUtf8(tagTopic(uid))},
                  {QStringLiteral("value_template"), QStringLiteral("{{ value_json.zone }}")},
                  {QStringLiteral("json_attributes_topic"), QString::fromUtf8(tagTopic(uid))},
                  {QStringLiteral("availability_topic"), QString::fromUtf8(m_c.topic + "/bridge/state")},
                  {QStringLiteral("icon"), QStringLiteral("mdi:map-marker")},
                  {QStringLiteral("device"), device}};
    m_out << Publish{m_c.discoveryPrefix + "/sensor/quavi_site_" + uid + "/zone/config", Compact(o), true, true};
}

// Describes a sensor that shows how many tags are in the zone. The topic is built exactly as in
// publishZone(), and the two must stay alike or the sensor gets no values. The zone sensors share
// one device, while each tag is a device of its own.
void SiteService::describeZone(const QString& zone) {
    m_zonesDescribed.insert(zone);
    const QByteArray level = host::NameLevel(zone.toUtf8());
    const QByteArray topic = m_c.topic + "/zones/" + mqtt::TopicLevel(zone.toUtf8());
    QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{QStringLiteral("quavi_site")}},
                       {QStringLiteral("name"), QStringLiteral("Quavi site")},
                       {QStringLiteral("manufacturer"), QStringLiteral("Quavi")},
                       {QStringLiteral("model"), QStringLiteral("quavi-site")}};
    QJsonObject o{{QStringLiteral("name"), QStringLiteral("Tags in %1").arg(zone)},
                  {QStringLiteral("unique_id"), QStringLiteral("quavi_site_zone_%1").arg(QString::fromUtf8(level))},
                  {QStringLiteral("state_topic"), QString::fromUtf8(topic)},
                  {QStringLiteral("value_template"), QStringLiteral("{{ value_json.count }}")},
                  {QStringLiteral("state_class"), QStringLiteral("measurement")},
                  {QStringLiteral("unit_of_measurement"), QStringLiteral("tags")},
                  {QStringLiteral("availability_topic"), QString::fromUtf8(m_c.topic + "/bridge/state")},
                  {QStringLiteral("icon"), QStringLiteral("mdi:account-group")},
                  {QStringLiteral("device"), device}};
    m_out << Publish{m_c.discoveryPrefix + "/sensor/quavi_site_zone_" + level + "/count/config", Compact(o), true,
                     true};
}

// Sends everything known, descriptions before states, whether or not it was sent before.
// Configured zones without tags are included and go out with count 0, which also replaces a list
// retained from an earlier run.
void SiteService::republish(std::int64_t nowMs) {
    if (m_c.discovery) {
        for (const QByteArray& uid : m_tags.keys()) describeTag(uid);
        for (const QString& z : zones()) describeZone(z);
    }
    for (const QByteArray& uid : m_tags.keys()) publishTag(uid, nowMs);
    for (const QString& z : zones()) publishZone(z);
}

} // namespace site
