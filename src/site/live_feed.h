#pragma once

#include "site/history.h"
#include "site/site_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <cstdint>
#include <functional>

// What the web page's live connection carries, as JSON text messages:
//   {"type":"hello", "user", "zones", "tags", "health"}   the whole state, once at the start;
//   {"type":"tags", "tags":[...]}                           tags whose state changed;
//   {"type":"health", "health":{...}}                       gateways, broker, database, counts;
//   {"type":"event", "event":{...}}                         an event as it happens;
//   {"type":"ack", "id", "acked_by", "acked"}               an event acknowledged.
// A zone change, an alarm or a gateway's state goes out at once; RSSI and last seen wait for the
// next beat (a second), gathered, so a thousand tags reporting cost one message a second.
namespace site {

class LiveFeed {
public:
    static constexpr std::int64_t kBeatMs = 1000;

    LiveFeed(SiteService* service, std::function<QJsonObject(std::int64_t)> health)
        : m_service(service), m_health(std::move(health)) {}

    QByteArray hello(const QString& user, std::int64_t nowMs) const;
    // The messages due now. listening: someone is connected (otherwise the changes are dropped).
    QList<QByteArray> pump(std::int64_t nowMs, bool listening);
    static QByteArray EventMessage(const Event& e);
    static QByteArray AckMessage(const QJsonObject& ack);

private:
    SiteService* m_service;
    std::function<QJsonObject(std::int64_t)> m_health;
    QSet<QByteArray> m_tags;
    QSet<QByteArray> m_gone; // forgotten: the page drops them
    bool m_gateways = false;
    bool m_urgent = false;
    std::int64_t m_lastTagsMs = 0;
    std::int64_t m_lastHealthMs = 0;
};

} // namespace site
