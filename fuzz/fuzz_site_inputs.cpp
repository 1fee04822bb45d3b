// What the site takes from the network besides a gateway's messages: the broker address and URL,
// a question's times and parameters (asked of a history in memory), the session cookie. The
// input is split by 0x1f into the parts.
#include "mqtt/client.h"
#include "site/api.h"
#include "site/history.h"
#include "site/web_sessions.h"

#include <QUrlQuery>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept for the whole run, never destroyed: Qt SQL's own globals go first at exit.
    static site::History& history = *new site::History({QStringLiteral("sqlite::memory:"), {}, 365, 1000, {}});
    static const bool opened = [] {
        QString why;
        return history.open(&why);
    }();
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> parts = all.split('\x1f');
    const QString text = QString::fromUtf8(parts.value(0));
    QString host;
    int port = 0;
    if (mqtt::ParseBrokerAddress(text, &host, &port) && (port < 0 || port > 65535)) std::abort();
    mqtt::Client::Settings settings;
    QString why;
    (void)mqtt::ParseBrokerUrl(text, &settings, &why);
    (void)site::Api::ParseTime(text);
    (void)site::WebSessions::CookieValue(parts.value(1), "quavi_session");
    if (opened) {
        site::Api api(&history, nullptr);
        const QString path = QString::fromUtf8(parts.value(2));
        const QUrlQuery query(QString::fromUtf8(parts.value(3)));
        const site::Answer a =
            api.answer("GET", path.startsWith(u'/') ? path : u'/' + path, query, QString(), 1'800'000'000'000);
        if (a.status < 200 || a.status > 599) std::abort();
    }
    return 0;
}
