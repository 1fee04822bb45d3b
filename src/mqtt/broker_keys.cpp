/*
 * Turns the broker's configuration keys into client settings in two steps. set() takes one key at
 * a time and checks its value alone; finish() runs once after the last key and settles what
 * depends on several of them. The URL and the tls switch are only parked in the struct by set(),
 * so the order of the keys in the section does not change the outcome.
 */
#include "mqtt/broker_keys.h"

#include "host/key_file.h"
#include "host/small_file.h"

#include <QFileInfo>

namespace mqtt {
namespace {
// A file a library reads itself later (a CA, a certificate, a key): there and readable now.
QString readableFile(const QString& v, QString* into) {
    // The path is made absolute now, so a later change of working directory cannot redirect it.
    if (v.isEmpty()) return QStringLiteral("needs a path");
    *into = QFileInfo(v).absoluteFilePath();
    return host::CheckSmallFile(*into, 1 << 20);
}
} // namespace

std::optional<QString> BrokerKeys::set(Client::Settings& s, const QString& key, const QString& v) {
    if (key == QStringLiteral("url")) {
        // Parsed only in finish(), because parsing overwrites host, port, username and TLS
        // together.
        url = v;
        return QString();
    }
    if (key == QStringLiteral("host")) {
        if (v.isEmpty() || v.contains(u'/')) return QStringLiteral("takes a host name or address");
        s.host = v;
        return QString();
    }
    if (key == QStringLiteral("cluster_hosts")) {
        // A repeated key replaces the earlier list instead of adding to it.
        s.clusterHosts.clear();
        for (const QString& raw : v.split(u',', Qt::SkipEmptyParts)) {
            const QString entry = raw.trimmed();
            QString h;
            int p = 0;
            if (entry.contains(u'/') || !ParseBrokerAddress(entry, &h, &p))
                return QStringLiteral("takes HOST[:PORT] entries separated by commas");
            // Without a port, the node listens where host does (port=, or TLS's 8883).
            const bool portNamed =
                entry.startsWith(u'[') ? entry.section(u']', 1).startsWith(u':') : entry.count(u':') == 1;
            // Port 0 stands for "use settings.port" when connecting: "a:1884, b, [::1]:1885" gives
            // (a, 1884), (b, 0), (::1, 1885). The text has to be inspected because
            // ParseBrokerAddress fills in 1883 when no port is named.
            s.clusterHosts << qMakePair(h, portNamed ? p : 0);
        }
        if (s.clusterHosts.isEmpty()) return QStringLiteral("takes HOST[:PORT] entries separated by commas");
        return QString();
    }
    if (key == QStringLiteral("port")) {
        portGiven = true;
        const std::optional<long long> n = host::WholeNumber(v, 1, 65535);
        if (!n) return QStringLiteral("takes a whole number from 1 to 65535");
        s.port = int(*n);
        return QString();
    }
    if (key == QStringLiteral("client_id")) {
        // The limit counts UTF-8 bytes, since MQTT prefixes a string with a two-byte length.
        if (v.isEmpty() || v.toUtf8().size() > 65535) return QStringLiteral("takes a non-empty text");
        s.clientId = v;
        return QString();
    }
    if (key == QStringLiteral("protocol")) {
        if (v != QStringLiteral("5") && v != QStringLiteral("3.1.1")) return QStringLiteral("takes 5 or 3.1.1");
        s.mqtt5 = v == QStringLiteral("5");
        return QString();
    }
    if (key == QStringLiteral("username")) {
        s.username = v;
        return QString();
    }
    if (key == QStringLiteral("password_file")) {
        if (v.isEmpty()) return QStringLiteral("needs a path");
        passwordFile = QFileInfo(v).absoluteFilePath();
        QString why;
        const QByteArray password = host::ReadPasswordFile(passwordFile, &why);
        if (password.isEmpty()) return why;
        s.password = password;
        return QString();
    }
    if (key == QStringLiteral("tls")) {
        const std::optional<bool> b = host::YesNo(v);
        if (!b) return QStringLiteral("takes true or false");
        // Kept apart from s.tls, which ParseBrokerUrl assigns from the URL's scheme.
        tlsAsked = *b;
        return QString();
    }
    if (key == QStringLiteral("tls_ca")) return readableFile(v, &s.tlsCa);
    if (key == QStringLiteral("tls_cert")) return readableFile(v, &s.tlsCert);
    if (key == QStringLiteral("tls_key")) return readableFile(v, &s.tlsKey);
    return std::nullopt;
}

QString BrokerKeys::finish(Client::Settings& s, const QSet<QString>& given, QString* keyAtFault) {
    if (!url.isEmpty()) {
        for (const char* clash : {"host", "port", "username"})
            if (given.contains(QLatin1String(clash))) {
                *keyAtFault = QLatin1String(clash);
                return QStringLiteral("%1 and url= both name the broker").arg(QLatin1String(clash));
            }
        // A URL with a scheme but no USER@ blanks the username, so one already in the settings is
        // put back afterwards.
        const QString username = s.username;
        QString why;
        if (!ParseBrokerUrl(url, &s, &why)) {
            *keyAtFault = QStringLiteral("url");
            return QStringLiteral("url: ") + why;
        }
        if (s.username.isEmpty()) s.username = username;
    }
    s.tls = s.tls || tlsAsked || !s.tlsCa.isEmpty() || !s.tlsCert.isEmpty();
    // With tls=true and no port= this gives 8883, while port=1884 stays; a URL has already set its
    // own port.
    if (s.tls && !portGiven && url.isEmpty()) s.port = 8883;
    if (s.tlsCert.isEmpty() != s.tlsKey.isEmpty()) {
        *keyAtFault =
            given.contains(QStringLiteral("tls_cert")) ? QStringLiteral("tls_cert") : QStringLiteral("tls_key");
        return QStringLiteral("tls_cert and tls_key go together");
    }
    // Checked after the URL, whose USER@ may supply the name; connect() hands over credentials
    // only when there is a username.
    if (!s.password.isNull() && s.username.isEmpty()) {
        *keyAtFault = QStringLiteral("password_file");
        return QStringLiteral("a password needs a username=");
    }
    return {};
}

} // namespace mqtt
