/*
 * Turns the site's tags, gateways, events and visits into JSON objects, with times passed through
 * Iso() and byte strings read as UTF-8. A value not known is written as null in some places and
 * its key left out in others, and readers depend on which. The two lists at the end hold the event
 * names that SiteService emits. No state is kept here.
 */
#include "site/site_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>

namespace site {

QByteArray Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// UTC is given explicitly, so the text does not depend on the machine's time zone: 0 gives
// 1970-01-01T00:00:00.000Z. Callers for which 0 means "not known" have to test for it first.
QString Iso(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

QJsonObject TagJson(const TagNow& t) {
    QJsonObject rssi;
    // One decimal is kept: 61.27 becomes 612.7, rounds to 613 and goes out as 61.3.
    for (auto it = t.rssi.constBegin(); it != t.rssi.constEnd(); ++it)
        rssi.insert(QString::fromUtf8(it.key()), std::round(it.value() * 10) / 10);
    QJsonArray alarms;
    if (t.tamper) alarms << QStringLiteral("tamper");
    if (t.batteryLow) alarms << QStringLiteral("battery_low");
    // An empty zone is spelled out as away, and a start time of 0 becomes null, so both keys are
    // present for every tag.
    QJsonObject o{{QStringLiteral("uid"), QString::fromUtf8(t.uid)},
                  {QStringLiteral("zone"), t.zone.isEmpty() ? QStringLiteral("away") : t.zone},
                  {QStringLiteral("since"), t.sinceMs ? QJsonValue(Iso(t.sinceMs)) : QJsonValue()},
                  {QStringLiteral("last_seen"), Iso(t.lastSeenMs)},
                  {QStringLiteral("rssi"), rssi},
                  {QStringLiteral("alarms"), alarms}};
    if (!t.name.isEmpty()) o.insert(QStringLiteral("name"), t.name);
    // -1 stands for no battery report; a real 0 percent still goes out.
    if (t.batteryPct >= 0) o.insert(QStringLiteral("battery_pct"), t.batteryPct);
    return o;
}

QJsonObject GatewayJson(const GatewayNow& g) {
    // The 64-bit counters go out as doubles, which hold whole numbers exactly up to 2^53.
    QJsonObject j{{QStringLiteral("name"), QString::fromUtf8(g.name)},
                  {QStringLiteral("zone"), g.zone},
                  {QStringLiteral("online"), g.online},
                  {QStringLiteral("last_seen"), g.lastSeenMs ? QJsonValue(Iso(g.lastSeenMs)) : QJsonValue()},
                  {QStringLiteral("reports"), double(g.reports)},
                  {QStringLiteral("refused"), double(g.refused)},
                  {QStringLiteral("info"), g.info}};
    // Left out until the reader's state is known: a missing key is not the same as false.
    if (g.readerKnown) j.insert(QStringLiteral("reader_online"), g.readerOnline);
    return j;
}

QJsonObject EventJson(const Event& e) {
    QJsonObject o{{QStringLiteral("time"), Iso(e.atMs)}, {QStringLiteral("event"), e.kind}};
    if (e.id) o.insert(QStringLiteral("id"), double(e.id));
    if (!e.uid.isEmpty()) o.insert(QStringLiteral("uid"), QString::fromUtf8(e.uid));
    if (!e.zone.isEmpty()) o.insert(QStringLiteral("zone"), e.zone);
    if (!e.gateway.isEmpty()) o.insert(QStringLiteral("gateway"), e.gateway);
    if (!e.detail.isEmpty()) o.insert(QStringLiteral("detail"), e.detail);
    // The acknowledgement time is written only together with the name of who gave it.
    if (!e.ackedBy.isEmpty()) {
        o.insert(QStringLiteral("acked_by"), e.ackedBy);
        o.insert(QStringLiteral("acked"), Iso(e.ackedMs));
    }
    return o;
}

QJsonObject VisitJson(const Visit& v) {
    QJsonObject o{{QStringLiteral("uid"), QString::fromUtf8(v.uid)}, {QStringLiteral("zone"), v.zone},
                  {QStringLiteral("entered"), Iso(v.enteredMs)},     {QStringLiteral("last_seen"), Iso(v.lastMs)},
                  {QStringLiteral("best_rssi"), v.bestRssi},         {QStringLiteral("reports"), double(v.reports)}};
    // Null while the visit is open; the test is for a value being present, not for a time other
    // than 0.
    o.insert(QStringLiteral("left"), v.leftMs ? QJsonValue(Iso(*v.leftMs)) : QJsonValue());
    return o;
}

// A new kind passed to emitEvent() has to be added here too, or the lists built from this one lack
// it.
QStringList EventKinds() {
    return {QStringLiteral("entered"),       QStringLiteral("left"),      QStringLiteral("away"),
            QStringLiteral("back"),          QStringLiteral("tamper"),    QStringLiteral("battery_low"),
            QStringLiteral("reader_down"),   QStringLiteral("reader_up"), QStringLiteral("gateway_offline"),
            QStringLiteral("gateway_online")};
}

// The recoveries, reader_up and gateway_online, are left out.
QStringList AlarmKinds() {
    return {QStringLiteral("tamper"), QStringLiteral("battery_low"), QStringLiteral("reader_down"),
            QStringLiteral("gateway_offline")};
}

} // namespace site
