#pragma once

#include "mqtt/client.h"
#include "site/gateway_message.h"
#include "site/history.h"
#include "site/site_config.h"
#include "site/site_now.h"
#include "site/zone_tracker.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>

// The site's view of its gateways: it reads what they publish (tag states, events, the bridge's
// state, info and reader), decides each tag's zone, keeps the visits and events in the history
// and says what changed on the site's own topics. No broker and no clock of its own: fed the
// messages and the time (milliseconds since the epoch), it answers with what to publish, so the
// tests drive it on the virtual clock.
namespace site {

using Publish = mqtt::Outgoing;

class SiteService {
public:
    SiteService(const SiteConfig& config, History* history);

    // The topics to subscribe to.
    QList<QByteArray> subscriptions() const;
    // What the history kept over a restart: every open visit's tag back in its zone.
    void restore(std::int64_t nowMs);
    // One message from the broker.
    void message(const QByteArray& topic, const QByteArray& payload, std::int64_t nowMs);
    // Tags gone away, states due, open visits' progress written. With a budget (milliseconds of
    // this thread's time), the zone changes beyond it wait for the next call and the rest of the
    // step with them (a catch-up decides thousands at once); behind() says so, and no message may
    // be taken until they are (a report would be judged before a change decided earlier).
    void tick(std::int64_t nowMs, int budgetMs = 0);
    bool behind() const { return m_stepOpen; }
    // The site's own connection to the broker lost or found again: while it hears nothing, no tag
    // is judged away.
    void brokerConnected(bool connected, std::int64_t nowMs);
    // What to publish since the last call.
    QList<Publish> takePublished() { return std::exchange(m_out, {}); }
    // Discovery and every retained state again (a new connection, Home Assistant restarted).
    void republish(std::int64_t nowMs);

    using TagNow = site::TagNow;
    QList<TagNow> tagsNow() const;
    QString nameOf(const QByteArray& uid) const { return m_c.names.value(uid); }
    std::optional<TagNow> tagNow(const QByteArray& uid) const;
    using GatewayNow = site::GatewayNow;
    QList<GatewayNow> gatewaysNow() const;
    QStringList zones() const;
    // The tags in a zone now, in order of their IDs (kept as the zones change: no tag is visited).
    QList<QByteArray> zoneTags(const QString& zone) const;

    struct Counts {
        std::uint64_t messages = 0;
        std::uint64_t states = 0;
        std::uint64_t refused = 0;
        std::uint64_t zoneChanges = 0;
        std::uint64_t events = 0;
        std::uint64_t forgotten = 0; // tags let go of after forget_after
    };
    Counts counts() const { return m_counts; }
    QByteArray tagTopic(const QByteArray& uid) const { return m_c.topic + "/tags/" + uid; }

    // Events also go to whoever listens (the web page).
    std::function<void(const Event&)> onEvent;

    // What changed for the web page since the last call: the tags whose state moved, and whether
    // the gateways did. urgent: a zone, an alarm or a gateway's state changed (shown at once;
    // the rest, RSSI and last seen, may wait for the page's next beat).
    struct PageChanges {
        QList<QByteArray> tags;
        QList<QByteArray> gone; // tags forgotten: off the page's list
        bool gateways = false;
        bool urgent = false;
    };
    PageChanges takePageChanges();

    // One tag's RSSI as each gateway heard it over the last hour, a point every kRssiStepSeconds
    // at most per gateway.
    static constexpr int kRssiStepSeconds = 30;
    static constexpr int kRssiKeptSeconds = 3600;
    struct RssiPoint {
        QByteArray gateway;
        std::int64_t atMs = 0;
        int rssi = 0;
    };
    QList<RssiPoint> rssiHistory(const QByteArray& uid) const;

private:
    struct OpenVisit {
        Visit visit;
    };
    struct RssiSample {
        std::uint32_t atSeconds;
        std::uint16_t gateway; // in m_gatewayIndex
        std::int16_t rssi;
    };
    struct Tag {
        QByteArray uid;
        QList<RssiSample> rssi; // the last hour
        std::int64_t lastSeenMs = 0;
        int batteryPct = -1;
        bool tamper = false;
        bool batteryLow = false;
        bool away = false; // it went away: its next zone is a return
        std::int64_t publishedMs = 0;
        bool due = false;
    };
    void refuse(const QByteArray& gateway, const QString& why);
    // What a message read at the door does to the service.
    void tagState(const GatewayMessage& m, std::int64_t nowMs);
    void gatewayEvent(const GatewayMessage& m, std::int64_t nowMs);
    void bridgeState(const GatewayMessage& m, std::int64_t nowMs);
    void zoneChange(const ZoneChange& c);
    // decidedMs: when a zone change was decided (the report that confirmed it), when not atMs.
    void emitEvent(const QString& kind, const QByteArray& uid, const QString& zone, const QString& gateway,
                   const QString& detail, std::int64_t atMs, std::int64_t decidedMs = 0);
    void publishTag(const QByteArray& uid, std::int64_t nowMs);
    void publishZone(const QString& zone);
    void describeTag(const QByteArray& uid);
    void describeZone(const QString& zone);
    GatewayNow& gateway(const QByteArray& name);
    // Away tags not heard for forget_after leave memory (their visits and events stay in the history).
    void forgetQuiet(std::int64_t nowMs);
    // The tag's state goes out at the next tick.
    void markDue(Tag& t) {
        if (!std::exchange(t.due, true)) m_dueTags << t.uid;
    }
    QList<QByteArray> m_dueTags;
    // A step of tick() begun and not through: the zone changes the time decided, from
    // m_nextChange on, then the tags due from m_nextDue on, the zones and the visits' progress.
    bool m_stepOpen = false;
    QList<ZoneChange> m_changes;
    qsizetype m_nextChange = 0;
    qsizetype m_nextDue = 0;
    static constexpr std::int64_t kForgetEveryMs = 60000;
    std::int64_t m_lastForgetMs = 0;
    QSet<QByteArray> m_forgotten; // their IDs alone: a return is said as one
    QSet<QByteArray> m_pageGone;

    SiteConfig m_c;
    History* m_history;
    ZoneTracker m_tracker;
    QList<QByteArray> m_pattern; // the gateways' topic levels
    QHash<QByteArray, Tag> m_tags;
    QHash<QByteArray, OpenVisit> m_visits; // by tag
    QSet<QByteArray> m_visitsDirty;        // open visits with reports not yet written
    QHash<QByteArray, GatewayNow> m_gateways;
    QHash<QString, QSet<QByteArray>> m_zoneTags;
    QSet<QString> m_zonesDirty;
    QSet<QString> m_zonesDescribed;
    QSet<QByteArray> m_tagsDescribed;
    QSet<QByteArray> m_refusalsTold;
    QSet<QByteArray> m_stateSeen; // gateways whose bridge state this run knows (or the history's outage)
    QList<Publish> m_out;
    Counts m_counts;
    QSet<QByteArray> m_pageTags;
    bool m_pageGateways = false;
    bool m_pageUrgent = false;
    QList<QByteArray> m_gatewayNames; // a gateway's number in the RSSI samples
    QHash<QByteArray, std::uint16_t> m_gatewayIndex;
    void keepRssi(Tag& t, const QByteArray& gateway, int rssi, std::int64_t atMs);
};

} // namespace site
