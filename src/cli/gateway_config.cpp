/*
 * Reads the gateway's INI-like configuration into one checked structure, or stops at the first
 * mistake with a text naming the path and, where known, the line. The file is read whole within a
 * size bound, then each key=value line is looked up in a table of setters, which check the value
 * and store it at once. Rules that involve several keys wait until all lines are read, and
 * defaults that depend on other values are filled in last. The state folder is worked out
 * separately from the finished structure, because its fallback needs the name settled here.
 */
#include "cli/gateway_config.h"

#include "host/com_name.h"
#include "host/small_file.h"
#include "link/line_setting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <functional>
#include <unistd.h>

namespace cli {
namespace {

// Upper and lower case are alike; any other text, an empty one included, gives no value, which the
// flag setter turns into an error.
std::optional<bool> yesNo(const QString& text) {
    const QString t = text.toLower();
    if (t == QStringLiteral("true") || t == QStringLiteral("yes") || t == QStringLiteral("on") ||
        t == QStringLiteral("1"))
        return true;
    if (t == QStringLiteral("false") || t == QStringLiteral("no") || t == QStringLiteral("off") ||
        t == QStringLiteral("0"))
        return false;
    return std::nullopt;
}

// The value of "key = value  ; comment": a double-quoted value is taken as it stands.
QString valueOf(QString raw) {
    raw = raw.trimmed();
    // Quotes let a value hold a comment mark: "a ; b" ; note gives a ; b. Without a closing quote
    // the text falls through to the comment rule and keeps its opening quote.
    if (raw.startsWith(u'"')) {
        const qsizetype close = raw.indexOf(u'"', 1);
        if (close > 0) return raw.mid(1, close - 1);
    }
    // A mark starts a comment only after white space: COM3 ; desk gives COM3, while a#b stays
    // whole.
    for (qsizetype i = 1; i < raw.size(); ++i)
        if ((raw[i] == u';' || raw[i] == u'#') && raw[i - 1].isSpace()) return raw.left(i).trimmed();
    return raw;
}

// Used for both the gateway's topic and the discovery prefix. Wildcards and NUL are not allowed in
// a topic that is published to, and a slash at either end would add an empty level.
bool topicOk(const QByteArray& topic) {
    // Topics starting with '$' are the broker's own ($SYS): a client's messages there are dropped.
    return !topic.isEmpty() && !topic.contains('+') && !topic.contains('#') && !topic.contains('\0') &&
           !topic.startsWith('/') && !topic.endsWith('/') && !topic.startsWith('$');
}

// The bounds on what the gateway reads whole: its configuration, a password, a certificate or key.
constexpr qint64 kConfigBytes = 1 << 20;
constexpr qint64 kPasswordBytes = 4096;
constexpr qint64 kKeyBytes = 1 << 20;

// A file the gateway must read at every start: present, a regular file and readable now.
QString unreadable(const QString& path) { return host::CheckSmallFile(path, kKeyBytes); }

} // namespace

// Gives "localhost" when the system call fails or the name is empty, so callers need not handle an
// empty result.
QByteArray HostName() {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last byte stays zero and the text is
    // terminated even if the name is cut short.
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "localhost";
    return name;
}

// The whole text must be a number: "12x", an empty text and a value too large for long long all
// clear ok and give no value. Both bounds are included.
std::optional<long long> WholeNumber(const QString& text, long long min, long long max) {
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v < min || v > max) return std::nullopt;
    return v;
}

// Makes one topic level or folder name out of any text. It works on bytes, so a two-byte UTF-8
// letter becomes two underscores, and a slash becomes one, which keeps the result a single level.
// The result is never empty.
QByteArray NameLevel(const QByteArray& text) {
    QByteArray out = text;
    for (char& c : out)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return out.isEmpty() ? QByteArray("_") : out;
}

// The password is the first line only, without its line ending. An empty result means failure,
// with the reason in error, which must not be null.
QByteArray ReadPasswordFile(const QString& path, QString* error) {
    const std::optional<QByteArray> content = host::ReadSmallFile(path, kPasswordBytes, error);
    if (!content) return {};
    // Without a line break indexOf gives -1, so left(0) is empty and the next line takes the whole
    // content instead.
    QByteArray password = content->left(content->indexOf('\n') + 1);
    if (!content->contains('\n')) password = *content;
    while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
    // Reached also when the file starts with an empty line, even if more text follows.
    if (password.isEmpty()) *error = QStringLiteral("%1 holds no password").arg(path);
    return password;
}

// Needs at least one known word; repeated words do no harm. The filter is written only once all
// words are accepted.
bool ParseKinds(const QString& text, reading::KindFilter* filter) {
    reading::KindFilter f{false, false, false, false};
    for (const QString& k : text.split(u',')) {
        const QString kind = k.trimmed();
        if (kind == QStringLiteral("standard"))
            f.standard = true;
        else if (kind == QStringLiteral("one"))
            f.oneTemperature = true;
        else if (kind == QStringLiteral("two"))
            f.twoTemperature = true;
        else if (kind == QStringLiteral("humidity"))
            f.humidity = true;
        else
            return false;
    }
    *filter = f;
    return true;
}

// Chooses the first that is set: state_dir, systemd's folder, then the user's state folder. It
// only forms the path and creates nothing. Call it on a loaded configuration, since the last
// choice uses c.name to keep gateways apart.
QString StateFolder(const GatewayConfig& c) {
    if (!c.stateDir.isEmpty()) return c.stateDir;
    // "/var/lib/quavi:/var/lib/quavi/hall-b" for StateDirectory=quavi quavi/%i: the gateway's own.
    const QStringList systemd = qEnvironmentVariable("STATE_DIRECTORY").split(u':', Qt::SkipEmptyParts);
    if (!systemd.isEmpty()) return systemd.last();
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/quavi/") + QString::fromUtf8(NameLevel(c.name.toUtf8()));
}

std::optional<GatewayConfig> LoadGatewayConfig(const QString& path, QString* error) {
    QString unread;
    const std::optional<QByteArray> content = host::ReadSmallFile(path, kConfigBytes, &unread);
    if (!content) {
        *error = unread;
        return std::nullopt;
    }
    // Lines are taken from the bytes already read, so a change to the file on disk during parsing
    // has no effect.
    QBuffer file;
    file.setData(*content);
    file.open(QIODevice::ReadOnly);
    GatewayConfig c;
    c.line = LineSettings().value(kDefaultLineSetting);
    // These flags record that a key was written, which the stored value alone cannot tell from a
    // default.
    bool portGiven = false;
    bool topicGiven = false;
    bool tlsAsked = false;
    QString url;

    int lineNumber = 0;
    QString section;
    QSet<QString> seen;
    // Also used after the loop, to point errors about combined keys at a line. A key that was not
    // given yields 0.
    QHash<QString, int> lineOf;
    const auto fail = [&](int at, const QString& why) {
        *error =
            at > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(at).arg(why) : QStringLiteral("%1: %2").arg(path, why);
        return std::nullopt;
    };
    using Setter = std::function<QString(const QString&)>; // an empty text: taken
    // The setter keeps the pointer by value, so its target, a field of c, must outlive the table.
    // The bounds must fit an int, because the accepted number is narrowed.
    const auto number = [](long long min, long long max, int* into) {
        return Setter([=](const QString& v) {
            const std::optional<long long> n = WholeNumber(v, min, max);
            if (!n) return QStringLiteral("takes a whole number from %1 to %2").arg(min).arg(max);
            *into = int(*n);
            return QString();
        });
    };
    const auto flag = [](bool* into) {
        return Setter([=](const QString& v) {
            const std::optional<bool> b = yesNo(v);
            if (!b) return QStringLiteral("takes true or false");
            *into = *b;
            return QString();
        });
    };
    const auto readableFile = [](QString* into) {
        return Setter([=](const QString& v) {
            // The path is made absolute against the current folder, so it still holds if the
            // working folder changes later. The file is checked now, so a missing one fails the
            // load rather than the first connection.
            if (v.isEmpty()) return QStringLiteral("needs a path");
            *into = QFileInfo(v).absoluteFilePath();
            return unreadable(*into);
        });
    };
    // Sections and keys are looked up in lower case, so entries here must be written that way. A
    // setter returns an empty text when it took the value, otherwise the reason, which the loop
    // prefixes with the key and line.
    const QHash<QString, QHash<QString, Setter>> keys = {
        {QStringLiteral("reader"),
         {{QStringLiteral("port"),
           [&](const QString& v) {
               // "com3" is accepted and stored as "COM3".
               const QString name = v.toUpper();
               if (host::ComPortNumber(name) == 0) return QStringLiteral("takes COM1 to COM100");
               c.port = name;
               return QString();
           }},
          {QStringLiteral("device"),
           [&](const QString& v) {
               if (!v.startsWith(u'/')) return QStringLiteral("takes a device's full path (/dev/...)");
               c.device = v;
               return QString();
           }},
          {QStringLiteral("line"),
           [&](const QString& v) {
               if (!LineSettings().contains(v.toLower()))
                   return QStringLiteral("takes one of: ") + LineSettings().join(QStringLiteral(" "));
               c.line = v.toLower();
               return QString();
           }},
          {QStringLiteral("name"),
           [&](const QString& v) {
               // NameLevel serves as the test: a name that it would alter is refused here instead
               // of being changed silently.
               if (v.isEmpty() || NameLevel(v.toUtf8()) != v.toUtf8())
                   return QStringLiteral("takes letters, digits, '-' and '_'");
               c.name = v;
               return QString();
           }},
          {QStringLiteral("log"),
           [&](const QString& v) {
               if (v.isEmpty()) return QStringLiteral("needs a path");
               c.log = QFileInfo(v).absoluteFilePath();
               return QString();
           }}}},
        {QStringLiteral("mqtt"),
         {{QStringLiteral("url"),
           [&](const QString& v) {
               // Only kept for now: it is parsed after the loop, when keys that would clash with
               // it are known wherever they stand.
               url = v;
               return QString();
           }},
          {QStringLiteral("host"),
           [&](const QString& v) {
               if (v.isEmpty() || v.contains(u'/')) return QStringLiteral("takes a host name or address");
               c.mqtt.host = v;
               return QString();
           }},
          {QStringLiteral("port"),
           [&](const QString& v) {
               portGiven = true;
               // The setter is built and called on the spot, so that portGiven can be recorded
               // beside it.
               return number(1, 65535, &c.mqtt.port)(v);
           }},
          {QStringLiteral("topic"),
           [&](const QString& v) {
               if (!topicOk(v.toUtf8()))
                   return QStringLiteral("takes a topic without the wildcards + and #, without a leading or "
                                         "trailing '/', not starting with '$' (the broker's own topics)");
               c.topic = v.toUtf8();
               topicGiven = true;
               return QString();
           }},
          {QStringLiteral("client_id"),
           [&](const QString& v) {
               // The limit is in UTF-8 bytes, because MQTT sends a text with a two-byte length.
               if (v.isEmpty() || v.toUtf8().size() > 65535) return QStringLiteral("takes a non-empty text");
               c.mqtt.clientId = v;
               return QString();
           }},
          {QStringLiteral("qos"), number(0, 1, &c.mqtt.qos)},
          {QStringLiteral("keepalive"), number(5, 65535, &c.mqtt.keepAliveSeconds)},
          {QStringLiteral("max_inflight"), number(1, 65535, &c.mqtt.window)},
          {QStringLiteral("username"),
           [&](const QString& v) {
               c.mqtt.username = v;
               return QString();
           }},
          {QStringLiteral("password_file"),
           [&](const QString& v) {
               if (v.isEmpty()) return QStringLiteral("needs a path");
               c.passwordFile = QFileInfo(v).absoluteFilePath();
               QString why;
               // Read during the load, so a missing or empty password file stops the start with
               // its reason.
               const QByteArray password = ReadPasswordFile(c.passwordFile, &why);
               if (password.isEmpty()) return why;
               c.mqtt.password = password;
               return QString();
           }},
          {QStringLiteral("password"),
           [&](const QString&) {
               // Has an entry only to get this answer instead of "unknown key"; the list of known
               // keys leaves it out.
               return QStringLiteral("a password is not written here; put it in a file only the gateway's user can "
                                     "read and name it with password_file=");
           }},
          {QStringLiteral("tls"), flag(&tlsAsked)},
          {QStringLiteral("tls_ca"), readableFile(&c.mqtt.tlsCa)},
          {QStringLiteral("tls_cert"), readableFile(&c.mqtt.tlsCert)},
          {QStringLiteral("tls_key"), readableFile(&c.mqtt.tlsKey)},
          {QStringLiteral("queue_file"),
           [&](const QString& v) {
               if (v.isEmpty()) return QStringLiteral("needs a path");
               const QFileInfo info(v);
               // Only the folder must exist; the queue file itself may not be there yet.
               if (!info.absoluteDir().exists())
                   return QStringLiteral("the folder %1 does not exist").arg(info.absolutePath());
               c.mqtt.queueFile = info.absoluteFilePath();
               return QString();
           }},
          {QStringLiteral("commands"), flag(&c.commands)}}},
        {QStringLiteral("tags"),
         {{QStringLiteral("offline_after"), number(1, 30LL * 86400, &c.offlineAfterSeconds)},
          {QStringLiteral("publish_interval"), number(0, 86400, &c.publishIntervalSeconds)},
          {QStringLiteral("state_dir"),
           [&](const QString& v) {
               if (v.isEmpty()) return QStringLiteral("needs a path");
               c.stateDir = QFileInfo(v).absoluteFilePath();
               return QString();
           }},
          {QStringLiteral("rssi_min"), number(0, 255, &c.rssiMin)},
          {QStringLiteral("kinds"),
           [&](const QString& v) {
               if (!ParseKinds(v, &c.kinds))
                   return QStringLiteral("takes standard, one, two and humidity, comma-separated");
               return QString();
           }}}},
        {QStringLiteral("homeassistant"),
         {{QStringLiteral("discovery"), flag(&c.discovery)},
          {QStringLiteral("prefix"),
           [&](const QString& v) {
               if (!topicOk(v.toUtf8()))
                   return QStringLiteral("takes a topic without the wildcards + and #, not starting with '$'");
               c.discoveryPrefix = v.toUtf8();
               return QString();
           }}}},
    };

    while (!file.atEnd()) {
        // Counted before blank lines and comments are skipped, so that errors give the line number
        // an editor shows.
        ++lineNumber;
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) continue;
        if (text.startsWith(u'[')) {
            const qsizetype close = text.indexOf(u']');
            // Text after the bracket is ignored, and [ MQTT ] reads as mqtt. A missing bracket
            // leaves the section empty, which the table does not contain, so it is reported as
            // unknown.
            section = close > 0 ? text.mid(1, close - 1).trimmed().toLower() : QString();
            if (!keys.contains(section))
                return fail(lineNumber, QStringLiteral("unknown section \"%1\" (reader, mqtt, tags, homeassistant)")
                                            .arg(close > 0 ? text.mid(1, close - 1) : text));
            continue;
        }
        // The first equals sign divides the line, so a = b=c gives the value b=c. A line without
        // one, or with nothing before it, is refused.
        const qsizetype eq = text.indexOf(u'=');
        if (eq <= 0) return fail(lineNumber, QStringLiteral("expected key=value"));
        const QString key = text.left(eq).trimmed().toLower();
        if (section.isEmpty()) return fail(lineNumber, QStringLiteral("\"%1\" before any [section]").arg(key));
        // The section is known to be in the table here, because its header line was checked
        // against it.
        const QHash<QString, Setter>& known = keys[section];
        if (!known.contains(key)) {
            QStringList names = known.keys();
            names.removeAll(QStringLiteral("password"));
            names.sort();
            return fail(lineNumber, QStringLiteral("unknown key \"%1\" in [%2] (known: %3)")
                                        .arg(key, section, names.join(QStringLiteral(", "))));
        }
        // The section is part of the name, so reader.port and mqtt.port do not collide, while a
        // repeat is found even if its section is opened a second time.
        const QString full = section + u'.' + key;
        if (seen.contains(full))
            return fail(lineNumber, QStringLiteral("%1 given twice (first on line %2)").arg(key).arg(lineOf[full]));
        seen.insert(full);
        lineOf[full] = lineNumber;
        const QString why = known[key](valueOf(text.mid(eq + 1)));
        if (!why.isEmpty()) return fail(lineNumber, key + QStringLiteral(": ") + why);
    }

    // What only the whole file can say.
    if (c.port.isEmpty() == c.device.isEmpty())
        return fail(c.port.isEmpty() ? 0 : lineOf[QStringLiteral("reader.device")],
                    QStringLiteral("[reader] takes exactly one of port=COMn and device=PATH"));
    if (!url.isEmpty()) {
        const int at = lineOf[QStringLiteral("mqtt.url")];
        // The error points at the clashing key's line; mid(5) cuts the "mqtt." from its name.
        for (const char* clash : {"mqtt.host", "mqtt.port", "mqtt.username"})
            if (seen.contains(QLatin1String(clash)))
                return fail(lineOf[QLatin1String(clash)],
                            QStringLiteral("%1 and url= both name the broker").arg(QLatin1String(clash).mid(5)));
        const QString username = c.mqtt.username;
        QString why;
        if (!ParseBrokerUrl(url, &c.mqtt, &why)) return fail(at, QStringLiteral("url: ") + why);
        if (c.mqtt.username.isEmpty()) c.mqtt.username = username;
    }
    // Any one of these turns TLS on, so naming a CA or a certificate is enough without tls=true.
    c.mqtt.tls = c.mqtt.tls || tlsAsked || !c.mqtt.tlsCa.isEmpty() || !c.mqtt.tlsCert.isEmpty();
    // 8883 is the standard port for MQTT over TLS. A port that was written down stays: port=1883
    // with tls=true keeps 1883.
    if (c.mqtt.tls && !portGiven && url.isEmpty()) c.mqtt.port = 8883;
    // Exactly one of the two is set in this case, so the nested lookup finds the line of the one
    // that was given.
    if (c.mqtt.tlsCert.isEmpty() != c.mqtt.tlsKey.isEmpty())
        return fail(lineOf.value(QStringLiteral("mqtt.tls_cert"), lineOf.value(QStringLiteral("mqtt.tls_key"))),
                    QStringLiteral("tls_cert and tls_key go together"));
    if (!c.mqtt.password.isNull() && c.mqtt.username.isEmpty())
        return fail(lineOf[QStringLiteral("mqtt.password_file")], QStringLiteral("a password needs a username="));
    // The name must be settled before the two defaults below, which are built from it. On a host
    // called pi.lan it becomes "pi", giving the topic quavi/pi and the client id quavi-pi.
    if (c.name.isEmpty()) c.name = QString::fromUtf8(NameLevel(HostName().split('.').first()));
    if (!topicGiven) c.topic = "quavi/" + c.name.toUtf8();
    // A broker closes the older connection when a second client arrives with the same id, so
    // gateways sharing a broker need different names or client ids.
    if (c.mqtt.clientId.isEmpty()) c.mqtt.clientId = QStringLiteral("quavi-") + c.name;
    return c;
}

} // namespace cli
