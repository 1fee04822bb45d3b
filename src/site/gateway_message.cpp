/*
 * Reads one gateway message into a GatewayMessage without keeping anything between calls. The
 * topic is first split by the subscription pattern into the gateway's name and a rest, and the
 * rest picks the reader: a tag's state or availability, an event, or a bridge topic. The struct is
 * passed by value from step to step, so a refusal still carries the gateway and tag read before
 * it. Times are held to the moment of arrival, so atMs does not lie after nowMs.
 */
#include "site/gateway_message.h"

#include "host/tag_id.h"
#include "site/site_config.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>

namespace site {
namespace {

// A missing time, or one that is not a string, reads as an empty string, which is no valid date:
// the result is empty and the caller decides what that means. tagState() refuses the message,
// event() takes the time of arrival.
std::optional<std::int64_t> timeOf(const QJsonObject& o) {
    const QDateTime t = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// The gateway's name in a topic that matches the pattern, and the rest after it.
bool split(const QList<QByteArray>& pattern, const QByteArray& topic, QByteArray* gateway, QByteArray* rest) {
    // With the pattern quavi/+ the topic quavi/dock/tags/A1 gives the gateway "dock" and the rest
    // "tags/A1". The topic needs at least one level more than the pattern, so quavi/dock alone
    // does not match. Several "+" levels are joined with "/" into one name.
    const QList<QByteArray> levels = topic.split('/');
    if (levels.size() <= pattern.size()) return false;
    QList<QByteArray> name;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "+")
            name << levels[i];
        else if (pattern[i] != levels[i])
            return false;
    }
    *gateway = name.join('/');
    *rest = levels.mid(pattern.size()).join('/');
    return true;
}

// Works on a copy of what was read so far, so the caller can still tell which gateway and tag the
// refusal is about.
GatewayMessage refused(GatewayMessage m, const QString& why) {
    m.kind = GatewayMessage::Kind::Refused;
    m.why = why;
    return m;
}

GatewayMessage tagState(GatewayMessage m, const QByteArray& payload, std::int64_t nowMs) {
    if (payload.isEmpty()) {
        // The gateway forgot the tag: it no longer hears it.
        m.kind = GatewayMessage::Kind::TagGone;
        m.atMs = nowMs;
        return m;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject()) return refused(m, QStringLiteral("a tag's state is not a JSON object"));
    const QJsonObject o = doc.object();
    const QJsonValue rssi = o.value(QStringLiteral("rssi"));
    // A JSON string such as "80" is refused too, since only a number counts. The range is checked
    // before int() cuts the fraction off, so 200.7 is kept as 200.
    if (!rssi.isDouble() || rssi.toDouble() < 0 || rssi.toDouble() > 255)
        return refused(m, QStringLiteral("a tag's state without an RSSI from 0 to 255"));
    // The uid is required in the payload as well: a missing one reads as empty and does not match
    // the topic's.
    if (o.value(QStringLiteral("uid")).toString().toUtf8() != m.uid)
        return refused(m, QStringLiteral("a tag's state names another tag than its topic"));
    const std::optional<std::int64_t> at = timeOf(o);
    if (!at) return refused(m, QStringLiteral("a tag's state without a time"));
    m.kind = GatewayMessage::Kind::TagState;
    m.rssi = int(rssi.toDouble());
    // A report from the future (a gateway's clock ahead) counts as heard now.
    m.atMs = std::min(*at, nowMs);
    const QJsonValue battery = o.value(QStringLiteral("battery_pct"));
    // The battery is optional: without a number here the state is still taken and batteryPct stays
    // empty.
    if (battery.isDouble()) m.batteryPct = int(battery.toDouble());
    return m;
}

GatewayMessage event(GatewayMessage m, const QByteArray& payload, std::int64_t nowMs) {
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject()) return refused(m, QStringLiteral("an event is not a JSON object"));
    const QJsonObject o = doc.object();
    m.kind = GatewayMessage::Kind::Event;
    m.eventKind = o.value(QStringLiteral("event")).toString();
    m.uid = o.value(QStringLiteral("uid")).toString().toUtf8();
    // An event without a readable time is dated at its arrival instead of being refused, and one
    // from the future is pulled back to now.
    m.atMs = std::min(timeOf(o).value_or(nowMs), nowMs);
    // Refused by the service after it noted the gateway heard from: the why alone is set here.
    const bool gone = m.eventKind == QStringLiteral("disappeared") || m.eventKind == QStringLiteral("removed");
    // A tamper event may come without a tag, but a tag it does name must be well formed. For
    // "appeared" and "di" the uid is passed on unchecked.
    if ((gone && !host::TagIdOk(m.uid)) ||
        (m.eventKind == QStringLiteral("tamper") && !m.uid.isEmpty() && !host::TagIdOk(m.uid)))
        m.why = QStringLiteral("an event's tag ID takes 1 to 16 letters and digits");
    else if (!gone && m.eventKind != QStringLiteral("tamper") && m.eventKind != QStringLiteral("appeared") &&
             m.eventKind != QStringLiteral("di"))
        m.why = QStringLiteral("an event of an unknown kind");
    return m;
}

GatewayMessage bridge(GatewayMessage m, const QByteArray& leaf, const QByteArray& payload) {
    if (leaf == "state" || leaf == "reader") {
        // The comparison is exact, so "Online" or an empty payload is refused and does not count
        // as offline.
        if (payload != "online" && payload != "offline")
            return refused(m, QStringLiteral("bridge/%1 takes online or offline").arg(QString::fromLatin1(leaf)));
        m.kind = leaf == "state" ? GatewayMessage::Kind::BridgeState : GatewayMessage::Kind::ReaderState;
        m.online = payload == "online";
        return m;
    }
    if (leaf == "info") {
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        if (!doc.isObject()) return refused(m, QStringLiteral("bridge/info is not a JSON object"));
        m.kind = GatewayMessage::Kind::BridgeInfo;
        m.info = doc.object();
        return m;
    }
    m.kind = GatewayMessage::Kind::BridgeOther;
    return m;
}

} // namespace

GatewayMessage ReadGatewayMessage(const QList<QByteArray>& pattern, const QByteArray& topic, const QByteArray& payload,
                                  std::int64_t nowMs) {
    GatewayMessage m;
    QByteArray rest;
    // No match leaves the default kind, NotOurs, which differs from a gateway's topic that is
    // refused or ignored.
    if (!split(pattern, topic, &m.gateway, &rest)) return m;
    if (!GatewayNameOk(m.gateway)) return refused(m, QStringLiteral("a gateway's name takes letters, digits, - and _"));
    // Ignored stands from here on unless a branch below sets another kind, which is how an unknown
    // topic below a tag gets its answer.
    m.kind = GatewayMessage::Kind::Ignored;
    if (rest.startsWith("tags/")) {
        // For "tags/A1/availability" this is "A1/availability" with the slash at 2, so the tag is
        // "A1"; for "tags/A1" there is no slash and the payload is the tag's state.
        const QByteArray after = rest.mid(5);
        const qsizetype slash = after.indexOf('/');
        m.uid = slash < 0 ? after : after.left(slash);
        if (!host::TagIdOk(m.uid)) return refused(m, QStringLiteral("a tag ID takes 1 to 16 letters and digits"));
        if (slash < 0) return tagState(m, payload, nowMs);
        if (after.mid(slash + 1) == "availability") {
            // Only "offline" has an effect. "online" and a cleared (empty) availability stay
            // Ignored, because the tag's state topic is what tells that it is heard.
            if (payload == "offline") {
                m.kind = GatewayMessage::Kind::TagGone;
                m.atMs = nowMs;
            } else if (payload != "online" && !payload.isEmpty()) {
                return refused(m, QStringLiteral("availability takes online or offline"));
            }
        }
        return m;
    }
    if (rest == "events") return event(m, payload, nowMs);
    if (rest.startsWith("bridge/")) return bridge(m, rest.mid(7), payload);
    return m;
}

} // namespace site
