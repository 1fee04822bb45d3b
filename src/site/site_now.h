#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// What the running service says of a tag and of a gateway now: the values the questions, the
// web page and the bus are made of (as JSON in site_json).
namespace site {

struct TagNow {
    QByteArray uid;
    QString name;
    QString zone; // empty: away
    std::int64_t sinceMs = 0;
    std::int64_t lastSeenMs = 0;
    QHash<QByteArray, double> rssi;
    int batteryPct = -1;
    bool tamper = false;
    bool batteryLow = false;
};

struct GatewayNow {
    QByteArray name;
    QString zone;
    bool online = false;
    bool readerOnline = false;
    bool readerKnown = false;
    std::int64_t lastSeenMs = 0;
    QJsonObject info; // its last bridge/info
    std::uint64_t reports = 0;
    std::uint64_t refused = 0; // messages not taken
};

} // namespace site
