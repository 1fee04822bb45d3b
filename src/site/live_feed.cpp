/*
 * Builds the JSON messages for the web page's live connections and decides when the gathered
 * changes go out. Each pump takes the service's changes since the last one and merges them into
 * the member sets and flags, which hold them until a beat has passed or something urgent arrives.
 * The states themselves are read at sending time, so several changes to one tag collapse into its
 * latest state.
 */
#include "site/live_feed.h"

#include "site/site_json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace site {
QByteArray LiveFeed::hello(const QString& user, std::int64_t nowMs) const {
    QJsonArray tags;
    for (const SiteService::TagNow& t : m_service->tagsNow()) tags << TagJson(t);
    return Compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                               {QStringLiteral("user"), user},
                               {QStringLiteral("zones"), QJsonArray::fromStringList(m_service->zones())},
                               {QStringLiteral("tags"), tags},
                               {QStringLiteral("health"), m_health(nowMs)}});
}

QList<QByteArray> LiveFeed::pump(std::int64_t nowMs, bool listening) {
    // Taken before the listening test, so changes nobody is there to see are drained as well; a
    // page that connects later starts from hello.
    const SiteService::PageChanges c = m_service->takePageChanges();
    QList<QByteArray> out;
    if (!listening) {
        m_tags.clear();
        m_gone.clear();
        m_gateways = m_urgent = false;
        return out;
    }
    // A uid sits in one set at a time: a tag heard again stops being gone, and one named in both
    // lists ends up gone.
    for (const QByteArray& uid : c.tags) {
        m_tags.insert(uid);
        m_gone.remove(uid);
    }
    for (const QByteArray& uid : c.gone) {
        m_gone.insert(uid);
        m_tags.remove(uid);
    }
    m_gateways = m_gateways || c.gateways;
    m_urgent = m_urgent || c.urgent;
    // With tags last sent at 5000, a plain change at 5400 waits and goes out at 6000; an urgent
    // one leaves at once and takes the waiting tags along.
    if ((!m_tags.isEmpty() || !m_gone.isEmpty()) && (m_urgent || nowMs - m_lastTagsMs >= kBeatMs)) {
        QList<QByteArray> uids(m_tags.begin(), m_tags.end());
        std::sort(uids.begin(), uids.end());
        QJsonArray tags;
        for (const QByteArray& uid : uids)
            if (const std::optional<SiteService::TagNow> t = m_service->tagNow(uid)) tags << TagJson(*t);
        QJsonObject message{{QStringLiteral("type"), QStringLiteral("tags")}, {QStringLiteral("tags"), tags}};
        if (!m_gone.isEmpty()) {
            QStringList gone;
            for (const QByteArray& uid : std::as_const(m_gone)) gone << QString::fromUtf8(uid);
            gone.sort();
            message.insert(QStringLiteral("gone"), QJsonArray::fromStringList(gone));
        }
        out << Compact(message);
        m_tags.clear();
        m_gone.clear();
        m_lastTagsMs = nowMs;
    }
    if ((m_gateways && m_urgent) || nowMs - m_lastHealthMs >= kBeatMs) {
        out << Compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("health")},
                                   {QStringLiteral("health"), m_health(nowMs)}});
        m_gateways = false;
        m_lastHealthMs = nowMs;
    }
    // Urgency lasts for one pump. Tags were sent above if there were any, so nothing urgent is
    // left behind.
    m_urgent = false;
    return out;
}

QByteArray LiveFeed::EventMessage(const Event& e) {
    return Compact(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("event")}, {QStringLiteral("event"), EventJson(e)}});
}

QByteArray LiveFeed::AckMessage(const QJsonObject& ack) {
    QJsonObject o = ack;
    o.insert(QStringLiteral("type"), QStringLiteral("ack"));
    return Compact(o);
}

} // namespace site
