#include "site/zone_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace site {

bool ZoneTracker::Hearing::at(Smoothing s, std::int64_t atMs, std::int64_t windowMs, std::int64_t freshMs,
                              double* value, std::int64_t* lastMs) const {
    // The samples are in time order: those heard by atMs, within the window before it.
    auto end = samples.end();
    while (end != samples.begin() && std::prev(end)->first > atMs) --end;
    if (end == samples.begin()) {
        // Heard only later, as far as kept: a gateway whose older reports were let go heard the
        // tag then too, and one whose first report came shortly after (a retained copy taken in
        // another order) is taken as hearing it then; its oldest kept report stands for them.
        if (samples.empty() || (!trimmed && samples.front().first - atMs > freshMs)) return false;
        *lastMs = atMs;
        *value = s == Smoothing::Exponential ? mean : samples.front().second;
        return true;
    }
    *lastMs = std::prev(end)->first;
    switch (s) {
    case Smoothing::Last: *value = std::prev(end)->second; return true;
    case Smoothing::Exponential: *value = mean; return true;
    case Smoothing::Median: break;
    }
    // The window ends at atMs, or at the last report for a hearing held (its gateway down).
    std::vector<int> v;
    v.reserve(samples.size());
    for (const std::int64_t from : {atMs - windowMs, *lastMs - windowMs}) {
        for (auto it = samples.begin(); it != end; ++it)
            if (it->first >= from) v.push_back(it->second);
        if (!v.empty()) break;
    }
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    if (v.size() % 2) {
        *value = v[mid];
        return true;
    }
    const int upper = v[mid];
    const int lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
    *value = (lower + upper) / 2.0;
    return true;
}

ZoneTracker::Hearing& ZoneTracker::Tag::hearing(const QByteArray& gateway) {
    if (Hearing* h = find(gateway)) return *h;
    heard.emplace_back(gateway, Hearing{});
    return heard.back().second;
}

ZoneTracker::Hearing* ZoneTracker::Tag::find(const QByteArray& gateway) {
    for (auto& [name, h] : heard)
        if (name == gateway) return &h;
    return nullptr;
}

std::optional<ZoneChange> ZoneTracker::report(const QByteArray& uid, const QByteArray& gateway, int rssi,
                                              std::int64_t atMs) {
    std::optional<ZoneChange> c = take(uid, gateway, rssi, atMs);
    schedule(uid, m_tags[uid]);
    return c;
}

std::optional<std::int64_t> ZoneTracker::nextDue(const Tag& t) const {
    std::optional<std::int64_t> due;
    if (!t.zone.isEmpty()) due = std::max(t.lastHeardMs, m_siteBackMs) + m_o.awayMs;
    if (!t.candidate.isEmpty()) due = std::min(due.value_or(t.candidateMs + m_o.dwellMs), t.candidateMs + m_o.dwellMs);
    return due;
}

void ZoneTracker::schedule(const QByteArray& uid, Tag& t, std::int64_t notBeforeMs) {
    const std::optional<std::int64_t> due = nextDue(t);
    if (!due) return;
    const std::int64_t at = std::max(*due, notBeforeMs);
    if (t.queuedMs != 0 && t.queuedMs <= at) return; // its entry comes first and puts it back
    t.queuedMs = at;
    m_due.push(Due{at, uid});
}

std::optional<ZoneChange> ZoneTracker::take(const QByteArray& uid, const QByteArray& gateway, int rssi,
                                            std::int64_t atMs) {
    Tag& t = m_tags[uid];
    Hearing& h = t.hearing(gateway);
    // A report older than what this gateway already said of the tag (a retained copy, a replay)
    // changes nothing.
    if (!h.samples.empty() && atMs < h.lastMs) return std::nullopt;
    if (h.samples.empty() || h.lost) {
        h.mean = rssi;
    } else {
        const double tau = std::max<double>(1, double(m_o.windowMs) / 2);
        const double alpha = 1 - std::exp(-double(atMs - h.lastMs) / tau);
        h.mean += alpha * (rssi - h.mean);
    }
    h.lost = false;
    h.lastMs = atMs;
    h.samples.emplace_back(atMs, rssi);
    // Kept beyond the window for a backlog judged report by report (up to kSamples): what the
    // gateway heard at an earlier report's time.
    std::size_t old = 0;
    while (old + 1 < h.samples.size() &&
           (h.samples[old].first < atMs - m_o.windowMs - m_o.freshMs || h.samples.size() - old > kSamples))
        ++old;
    if (old > 0) h.trimmed = true;
    h.samples.erase(h.samples.begin(), h.samples.begin() + std::ptrdiff_t(old));
    t.lastHeardMs = std::max(t.lastHeardMs, atMs);
    // Judged at the report's own time: a report delivered late weighs against what the other
    // gateways had heard by then, not against their newer reports. One from before the tag
    // entered its zone (a copy long retained) is heard but decides nothing.
    if (!t.zone.isEmpty() && atMs < t.sinceMs) return std::nullopt;
    return decide(uid, t, atMs);
}

std::optional<ZoneChange> ZoneTracker::lost(const QByteArray& uid, const QByteArray& gateway, std::int64_t atMs) {
    const auto it = m_tags.find(uid);
    if (it == m_tags.end()) return std::nullopt;
    Hearing* h = it->find(gateway);
    if (!h) return std::nullopt;
    h->lost = true;
    h->samples.clear();
    h->trimmed = false;
    std::optional<ZoneChange> c = decide(uid, *it, std::max(atMs, it->lastHeardMs));
    schedule(uid, *it);
    return c;
}

void ZoneTracker::gatewayDown(const QByteArray& gateway, bool down, std::int64_t atMs) {
    GatewayUp& g = m_gateways[gateway];
    if (g.down == down) return;
    g.down = down;
    if (!down) g.backMs = atMs;
}

bool ZoneTracker::fresh(const QByteArray& gateway, std::int64_t lastMs, std::int64_t nowMs) const {
    if (nowMs - lastMs <= m_o.freshMs) return true;
    const auto g = m_gateways.constFind(gateway);
    if (g == m_gateways.constEnd()) return false;
    return g->down || (g->backMs > lastMs && nowMs - g->backMs <= m_o.freshMs);
}

ZoneTracker::ZoneValues ZoneTracker::zoneValues(const Tag& t, std::int64_t nowMs) const {
    ZoneValues zones;
    for (const auto& [gateway, h] : t.heard) {
        double v = 0;
        std::int64_t lastMs = 0;
        if (h.lost || !h.at(m_o.smoothing, nowMs, m_o.windowMs, m_o.freshMs, &v, &lastMs) ||
            !fresh(gateway, lastMs, nowMs))
            continue;
        const QString zone = zoneOf(gateway);
        const auto at = std::lower_bound(zones.begin(), zones.end(), zone,
                                         [](const auto& z, const QString& name) { return z.first < name; });
        if (at != zones.end() && at->first == zone)
            at->second = std::max(at->second, v);
        else
            zones.insert(at, {zone, v});
    }
    return zones;
}

std::optional<ZoneChange> ZoneTracker::decide(const QByteArray& uid, Tag& t, std::int64_t nowMs) {
    const ZoneValues zones = zoneValues(t, nowMs);
    if (zones.isEmpty()) return std::nullopt;
    // The best zone; on a tie the one the tag is in, else the first by name (repeatable).
    QString best;
    double bestValue = -std::numeric_limits<double>::infinity();
    for (const auto& [z, v] : zones) {
        if (v > bestValue || (v == bestValue && z == t.zone)) {
            best = z;
            bestValue = v;
        }
    }
    const auto move = [&](const QString& to) {
        const std::int64_t since = t.candidate == to ? std::max(t.candidateMs, t.sinceMs) : nowMs;
        ZoneChange c{uid, t.zone, to, since, nowMs, t.lastHeardMs};
        t.zone = to;
        t.sinceMs = since;
        t.candidate.clear();
        return c;
    };
    if (t.zone.isEmpty()) {
        // A tag new (or back) is placed once one zone has been its best for the dwell time: the
        // first gateway to report it is not the one that hears it best. A zone that hears it
        // about as well as the candidate (within the margin) does not start the wait again.
        if (!t.candidate.isEmpty() && t.candidate != best && zones.find(t.candidate) &&
            bestValue < *zones.find(t.candidate) + m_o.marginDb)
            best = t.candidate;
        if (t.candidate != best) {
            t.candidate = best;
            t.candidateMs = nowMs;
        }
        if (nowMs - t.candidateMs >= m_o.dwellMs) return move(best);
        return std::nullopt;
    }
    if (best == t.zone) {
        t.candidate.clear();
        return std::nullopt;
    }
    const double* heardThere = zones.find(t.zone);
    const double current = heardThere ? *heardThere : -std::numeric_limits<double>::infinity();
    // A tag restored over a restart whose zone's gateways have not said anything of it yet: its
    // zone counts as heard as it was until freshMs after its last report (their retained copies
    // may come after a neighbour's).
    if (!heardThere && t.restoredLastMs != 0 && nowMs - t.restoredLastMs <= m_o.freshMs &&
        std::none_of(t.heard.begin(), t.heard.end(), [&](const auto& g) { return zoneOf(g.first) == t.zone; }))
        return std::nullopt;
    if (bestValue < current + m_o.marginDb) {
        t.candidate.clear();
        return std::nullopt;
    }
    if (t.candidate != best) {
        t.candidate = best;
        t.candidateMs = nowMs;
    }
    if (nowMs - t.candidateMs >= m_o.dwellMs) return move(best);
    return std::nullopt;
}

void ZoneTracker::siteHears(bool hears, std::int64_t atMs) {
    if (m_siteDeaf == !hears) return;
    m_siteDeaf = !hears;
    if (hears) m_siteBackMs = atMs;
}

QList<ZoneChange> ZoneTracker::tick(std::int64_t nowMs) {
    QList<ZoneChange> out;
    // Nothing heard is no news while the site hears nothing.
    if (m_siteDeaf) return out;
    // Each zone's state once a tick (every gateway walked once, not once for each tag): down when
    // every gateway of it that is known is down, and when the last of them came back.
    struct ZoneUp {
        bool allDown = true;
        std::int64_t backMs = 0;
    };
    // Worked out only on a tick that has a tag in a zone due.
    QHash<QString, ZoneUp> zoneStates;
    bool zonesKnown = false;
    const auto zoneState = [&](const QString& zone) {
        if (!std::exchange(zonesKnown, true))
            for (auto it = m_gateways.constBegin(); it != m_gateways.constEnd(); ++it) {
                ZoneUp& z = zoneStates[zoneOf(it.key())];
                if (!it->down) z.allDown = false;
                z.backMs = std::max(z.backMs, it->backMs);
            }
        return zoneStates.constFind(zone);
    };
    while (!m_due.empty() && m_due.top().atMs <= nowMs) {
        const Due d = m_due.top();
        m_due.pop();
        const auto it = m_tags.find(d.uid);
        if (it == m_tags.end() || it->queuedMs != d.atMs) continue; // forgotten, or a stale entry
        Tag& t = it.value();
        t.queuedMs = 0;
        // Whatever is looked at again is looked at no sooner than the next tick.
        const std::int64_t next = nowMs + 1;
        if (t.zone.isEmpty()) {
            if (!t.candidate.isEmpty() && nowMs - t.candidateMs >= m_o.dwellMs)
                if (std::optional<ZoneChange> c = decide(it.key(), t, std::min(nowMs, t.lastHeardMs + m_o.freshMs)))
                    out << *c;
            schedule(it.key(), t, next);
            continue;
        }
        const auto zone = zoneState(t.zone);
        const std::int64_t backMs = zone == zoneStates.constEnd() ? 0 : zone->backMs;
        if (zone != zoneStates.constEnd() && zone->allDown) {
            // Not judged while its zone is down: looked at again an away time later (its zone's
            // return then puts the entry back to an away time after the return).
            t.queuedMs = nowMs + m_o.awayMs;
            m_due.push(Due{t.queuedMs, it.key()});
            continue;
        }
        const std::int64_t from = std::max({t.lastHeardMs, backMs, m_siteBackMs});
        if (nowMs - from >= m_o.awayMs) {
            out << ZoneChange{it.key(), t.zone, QString(), nowMs, nowMs, t.lastHeardMs};
            t.zone.clear();
            t.sinceMs = nowMs;
            t.candidate.clear();
            t.heard.clear();
            continue;
        }
        // A better zone that has waited its dwell time while no report came.
        if (!t.candidate.isEmpty() && nowMs - t.candidateMs >= m_o.dwellMs) {
            if (std::optional<ZoneChange> c = decide(it.key(), t, std::min(nowMs, t.lastHeardMs + m_o.freshMs)))
                out << *c;
        }
        std::int64_t due = from + m_o.awayMs;
        if (!t.candidate.isEmpty()) due = std::min(due, t.candidateMs + m_o.dwellMs);
        t.queuedMs = std::max(due, next);
        m_due.push(Due{t.queuedMs, it.key()});
    }
    return out;
}

void ZoneTracker::restore(const QByteArray& uid, const QString& zone, std::int64_t sinceMs, std::int64_t lastHeardMs) {
    Tag& t = m_tags[uid];
    t.zone = zone;
    t.sinceMs = sinceMs;
    t.lastHeardMs = lastHeardMs;
    t.restoredLastMs = lastHeardMs;
    t.queuedMs = 0; // an entry it had is stale: its times are the history's now
    schedule(uid, t);
}

std::optional<ZoneTracker::TagView> ZoneTracker::tag(const QByteArray& uid) const {
    const auto it = m_tags.constFind(uid);
    if (it == m_tags.constEnd()) return std::nullopt;
    TagView v{it->zone, it->sinceMs, it->lastHeardMs, {}};
    for (const auto& [gateway, h] : it->heard) {
        double value = 0;
        std::int64_t lastMs = 0;
        if (!h.lost && h.at(m_o.smoothing, h.lastMs, m_o.windowMs, m_o.freshMs, &value, &lastMs) &&
            fresh(gateway, lastMs, it->lastHeardMs))
            v.rssi.insert(gateway, value);
    }
    return v;
}

} // namespace site
