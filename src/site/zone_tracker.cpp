#include "site/zone_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace site {

double ZoneTracker::Hearing::value(Smoothing s) const {
    if (samples.empty()) return mean;
    switch (s) {
    case Smoothing::Last: return samples.back().second;
    case Smoothing::Exponential: return mean;
    case Smoothing::Median: break;
    }
    std::vector<int> v;
    v.reserve(samples.size());
    for (const auto& [at, rssi] : samples) v.push_back(rssi);
    const std::size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    if (v.size() % 2) return v[mid];
    const int upper = v[mid];
    const int lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
    return (lower + upper) / 2.0;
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
    std::size_t old = 0;
    while (old + 1 < h.samples.size() &&
           (h.samples[old].first < atMs - m_o.windowMs || h.samples.size() - old > kSamples))
        ++old;
    h.samples.erase(h.samples.begin(), h.samples.begin() + std::ptrdiff_t(old));
    t.lastHeardMs = std::max(t.lastHeardMs, atMs);
    return decide(uid, t, std::max(atMs, t.lastHeardMs));
}

std::optional<ZoneChange> ZoneTracker::lost(const QByteArray& uid, const QByteArray& gateway, std::int64_t atMs) {
    const auto it = m_tags.find(uid);
    if (it == m_tags.end()) return std::nullopt;
    Hearing* h = it->find(gateway);
    if (!h) return std::nullopt;
    h->lost = true;
    h->samples.clear();
    return decide(uid, *it, std::max(atMs, it->lastHeardMs));
}

void ZoneTracker::gatewayDown(const QByteArray& gateway, bool down, std::int64_t atMs) {
    GatewayUp& g = m_gateways[gateway];
    if (g.down == down) return;
    g.down = down;
    if (!down) g.backMs = atMs;
}

bool ZoneTracker::zoneDown(const QString& zone, std::int64_t* backMs) const {
    // A zone is down when every gateway of it that is known is down; its tags wait for it.
    bool any = false;
    bool allDown = true;
    *backMs = 0;
    for (auto it = m_gateways.constBegin(); it != m_gateways.constEnd(); ++it) {
        if (zoneOf(it.key()) != zone) continue;
        any = true;
        if (!it->down) allDown = false;
        *backMs = std::max(*backMs, it->backMs);
    }
    return any && allDown;
}

QHash<QString, double> ZoneTracker::zoneValues(const Tag& t, std::int64_t nowMs) const {
    QHash<QString, double> zones;
    for (const auto& [gateway, h] : t.heard) {
        if (h.lost || h.samples.empty() || nowMs - h.lastMs > m_o.freshMs) continue;
        const QString zone = zoneOf(gateway);
        const double v = h.value(m_o.smoothing);
        const auto z = zones.find(zone);
        if (z == zones.end())
            zones.insert(zone, v);
        else
            *z = std::max(*z, v);
    }
    return zones;
}

std::optional<ZoneChange> ZoneTracker::decide(const QByteArray& uid, Tag& t, std::int64_t nowMs) {
    const QHash<QString, double> zones = zoneValues(t, nowMs);
    if (zones.isEmpty()) return std::nullopt;
    // The best zone; on a tie the one the tag is in, else the first by name (repeatable).
    QString best;
    double bestValue = -std::numeric_limits<double>::infinity();
    QStringList names = zones.keys();
    names.sort();
    for (const QString& z : names) {
        const double v = zones.value(z);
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
        // first gateway to report it is not the one that hears it best.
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
    const double current = zones.value(t.zone, -std::numeric_limits<double>::infinity());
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

QList<ZoneChange> ZoneTracker::tick(std::int64_t nowMs) {
    QList<ZoneChange> out;
    for (auto it = m_tags.begin(); it != m_tags.end(); ++it) {
        Tag& t = it.value();
        if (t.zone.isEmpty()) {
            if (!t.candidate.isEmpty() && nowMs - t.candidateMs >= m_o.dwellMs)
                if (std::optional<ZoneChange> c = decide(it.key(), t, std::min(nowMs, t.lastHeardMs + m_o.freshMs)))
                    out << *c;
            continue;
        }
        std::int64_t backMs = 0;
        if (zoneDown(t.zone, &backMs)) continue;
        const std::int64_t from = std::max(t.lastHeardMs, backMs);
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
    }
    return out;
}

void ZoneTracker::restore(const QByteArray& uid, const QString& zone, std::int64_t sinceMs, std::int64_t lastHeardMs) {
    Tag& t = m_tags[uid];
    t.zone = zone;
    t.sinceMs = sinceMs;
    t.lastHeardMs = lastHeardMs;
}

std::optional<ZoneTracker::TagView> ZoneTracker::tag(const QByteArray& uid) const {
    const auto it = m_tags.constFind(uid);
    if (it == m_tags.constEnd()) return std::nullopt;
    TagView v{it->zone, it->sinceMs, it->lastHeardMs, {}};
    for (const auto& [gateway, h] : it->heard)
        if (!h.lost && !h.samples.empty() && it->lastHeardMs - h.lastMs <= m_o.freshMs)
            v.rssi.insert(gateway, h.value(m_o.smoothing));
    return v;
}

} // namespace site
