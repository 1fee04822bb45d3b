#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>

namespace host {

// A tag ID as the reader sends it, and as the gateways publish it in their topics: 1 to 16
// letters and digits (ASCII). The one rule the gateway's and the site's configurations, the
// site's messages and its questions all take.
inline bool TagIdOk(QByteArrayView id) {
    if (id.isEmpty() || id.size() > 16) return false;
    return std::all_of(id.begin(), id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
    });
}
inline bool TagIdOk(const QByteArray& id) { return TagIdOk(QByteArrayView(id)); }
inline bool TagIdOk(const QString& id) {
    return id.size() <= 16 && std::all_of(id.begin(), id.end(), [](QChar ch) { return ch.unicode() < 128; }) &&
           TagIdOk(QByteArrayView(id.toLatin1()));
}

} // namespace host
