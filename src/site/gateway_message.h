#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A gateway's message read against its schema at the door, before the service acts on it: what it
// is (a tag's state, a tag gone, an event, the bridge's state, reader or info), or why it is not
// taken. Nothing of the service is touched here, so every malformed message has its outcome in a
// table of cases.
namespace site {

struct GatewayMessage {
    enum class Kind {
        NotOurs,  // no gateway topic of the subscriptions
        Refused,  // why says why
        Ignored,  // a gateway's topic the site has no use for (its tag list, a topic below a tag)
        TagState, // uid, rssi, atMs (a report from the future: now), batteryPct
        TagGone,  // uid, atMs: its state cleared, or its availability offline
        Event,    // eventKind, uid (may be empty), atMs; why set when the service refuses it
        BridgeState,
        ReaderState, // online
        BridgeInfo,  // info
        BridgeOther, // another bridge topic (its tag list): the gateway is heard of, nothing more
    };
    Kind kind = Kind::NotOurs;
    QByteArray gateway;
    QString why;
    QByteArray uid;
    int rssi = 0;
    std::int64_t atMs = 0;
    std::optional<int> batteryPct;
    QString eventKind;
    bool online = false;
    QJsonObject info;
};

// pattern: the gateways' topic levels ("quavi", "+"); nowMs: when it arrived.
GatewayMessage ReadGatewayMessage(const QList<QByteArray>& pattern, const QByteArray& topic, const QByteArray& payload,
                                  std::int64_t nowMs);

} // namespace site
