#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <vector>

// Where each tag is: the zone whose gateway hears it best. Pure: it is fed the gateways' reports
// with the time each was heard (the report's own time, not when its message arrived) and the
// clock, and answers with the zone changes; the tests drive it on the virtual clock.
//
// Each gateway's hearing of a tag is smoothed (see Smoothing); a gateway's hearing counts while
// it heard the tag within freshMs (or until it says the tag disappeared). A tag's zone moves only
// when another zone hears it better by marginDb, without a break, for dwellMs (hysteresis): two
// zones that hear a tag about as well never make it flap. A tag no gateway heard for awayMs is
// away (its visit ends at its last report); a tag whose zone's gateways are all down is not judged
// away until they have been back for awayMs.
//
// Outages hold what was heard: while a gateway (or its reader) is down, what it last heard of a
// tag still counts (a neighbour that hears the tag faintly must beat it by the margin, as when
// it was up), and again for freshMs once it is back; while the site itself hears nothing (its
// broker connection lost) no tag is judged away, and the away time starts again when it hears.
// Each report is judged at its own time, against what each gateway had heard by then: a backlog
// delivered after an outage, gateway by gateway, makes the same visits as the reports live.
namespace site {

enum class Smoothing {
    Median,      // the median of the reports within windowMs
    Exponential, // a time-weighted exponential mean with time constant windowMs / 2
    Last,        // the last report as it stands (for comparison)
};

struct ZoneOptions {
    Smoothing smoothing = Smoothing::Median;
    std::int64_t windowMs = 15000;
    std::int64_t freshMs = 30000;
    std::int64_t dwellMs = 5000;
    double marginDb = 6;
    std::int64_t awayMs = 60000;
};

struct ZoneChange {
    QByteArray uid;
    QString from; // empty: the tag was away or unknown
    QString to;   // empty: the tag is away now
    // When the tag entered the new zone: since it was heard best there (the hysteresis confirms it
    // later, at decidedMs); for away, when it was judged away.
    std::int64_t atMs = 0;
    std::int64_t decidedMs = 0;
    std::int64_t lastHeardMs = 0; // the last report heard of the tag
};

class ZoneTracker {
public:
    static constexpr std::size_t kSamples = 32;
    explicit ZoneTracker(ZoneOptions options) : m_o(options) {}

    // The zone of a gateway (several gateways may share a zone).
    void setZone(const QByteArray& gateway, const QString& zone) { m_zoneOf.insert(gateway, zone); }
    QString zoneOf(const QByteArray& gateway) const { return m_zoneOf.value(gateway, QString::fromUtf8(gateway)); }

    // A report of the tag by the gateway at atMs with its RSSI. A zone change when it decides one.
    std::optional<ZoneChange> report(const QByteArray& uid, const QByteArray& gateway, int rssi, std::int64_t atMs);
    // The gateway no longer hears the tag (it said the tag disappeared).
    std::optional<ZoneChange> lost(const QByteArray& uid, const QByteArray& gateway, std::int64_t atMs);
    // A gateway (or its reader) went down or came back at atMs.
    void gatewayDown(const QByteArray& gateway, bool down, std::int64_t atMs);
    // The site lost (false) or found again (true) its connection to the gateways at atMs.
    void siteHears(bool hears, std::int64_t atMs);
    // Tags not heard for awayMs go away (judged at nowMs).
    QList<ZoneChange> tick(std::int64_t nowMs);

    // A tag's zone as kept over a restart (its visit still open): no change is said for it.
    void restore(const QByteArray& uid, const QString& zone, std::int64_t sinceMs, std::int64_t lastHeardMs);

    struct TagView {
        QString zone; // empty: away
        std::int64_t sinceMs = 0;
        std::int64_t lastHeardMs = 0;
        QHash<QByteArray, double> rssi; // smoothed, by gateway, for the gateways that hear it now
    };
    std::optional<TagView> tag(const QByteArray& uid) const;
    // The tag's zone alone (empty: away or unknown), without the view's copies.
    QString zone(const QByteArray& uid) const { return m_tags.value(uid).zone; }
    QList<QByteArray> tags() const { return m_tags.keys(); }
    int size() const { return int(m_tags.size()); }
    void forget(const QByteArray& uid) { m_tags.remove(uid); }
    // Tags waiting in the queue of due times (for a benchmark; stale entries included).
    std::size_t queued() const { return m_due.size(); }

private:
    struct Hearing {
        // Time and RSSI of the reports within the window (at most kSamples, the newest): a
        // small vector, as a tag is heard by a few gateways and a hundred thousand tags are kept.
        std::vector<std::pair<std::int64_t, int>> samples;
        double mean = 0; // exponential
        std::int64_t lastMs = 0;
        bool lost = false;
        bool trimmed = false; // older reports were let go
        // The value and time of its last report at or before atMs; false when there is none.
        bool at(Smoothing s, std::int64_t atMs, std::int64_t windowMs, std::int64_t freshMs, double* value,
                std::int64_t* lastMs) const;
    };
    struct Tag {
        QString zone;
        std::int64_t sinceMs = 0;
        std::int64_t lastHeardMs = 0;
        // By gateway: a few at most, so a small vector (a QHash allocates room for dozens).
        std::vector<std::pair<QByteArray, Hearing>> heard;
        Hearing& hearing(const QByteArray& gateway);
        Hearing* find(const QByteArray& gateway);
        QString candidate; // a zone that hears it better, since candidateMs
        std::int64_t candidateMs = 0;
        std::int64_t restoredLastMs = 0; // its last report as restored over a restart (0: not restored)
        std::int64_t queuedMs = 0;       // when its entry in the queue of due times is (0: none)
    };
    // A tag's next look: when it would be away (its zone's return from an outage aside: an entry
    // that comes early is put back at the right time) or its candidate's dwell ends.
    std::optional<std::int64_t> nextDue(const Tag& t) const;
    void schedule(const QByteArray& uid, Tag& t, std::int64_t notBeforeMs = 0);
    std::optional<ZoneChange> take(const QByteArray& uid, const QByteArray& gateway, int rssi, std::int64_t atMs);
    // Each zone's value now from the fresh hearings (the best of its gateways), in order of the
    // zones' names: a few, looked at for every report, so a small array rather than a hash.
    struct ZoneValues : QVarLengthArray<std::pair<QString, double>, 8> {
        const double* find(const QString& zone) const {
            for (const auto& [z, v] : *this)
                if (z == zone) return &v;
            return nullptr;
        }
    };
    ZoneValues zoneValues(const Tag& t, std::int64_t nowMs) const;
    std::optional<ZoneChange> decide(const QByteArray& uid, Tag& t, std::int64_t nowMs);
    // The hearing still counts at nowMs: heard within freshMs, or its gateway down (or back for
    // less than freshMs).
    bool fresh(const QByteArray& gateway, std::int64_t lastMs, std::int64_t nowMs) const;

    ZoneOptions m_o;
    QHash<QByteArray, QString> m_zoneOf;
    QHash<QByteArray, Tag> m_tags;
    // The tick looks only at the tags due (a timer queue), not at every tag present: each tag has
    // one live entry (its queuedMs); an entry whose time is not its tag's is stale and skipped.
    struct Due {
        std::int64_t atMs;
        QByteArray uid;
        bool operator>(const Due& o) const { return atMs > o.atMs || (atMs == o.atMs && uid > o.uid); }
    };
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> m_due;
    struct GatewayUp {
        bool down = false;
        std::int64_t backMs = 0;
    };
    QHash<QByteArray, GatewayUp> m_gateways;
    bool m_siteDeaf = false;
    std::int64_t m_siteBackMs = 0;
};

} // namespace site
