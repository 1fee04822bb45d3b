/*
 * Turns the gateway's INI file into a checked GatewayConfig, or into one error text that says
 * where and why it was refused. A single table pairs each key's documentation with the function
 * that takes its value, so the help text and the parser read the same rows. Loading runs in stages
 * whose order matters: the lines are taken through the table and the extra rules, then the checks
 * that compare several keys run, and last come the defaults built from the gateway's name. A value
 * rule returns an empty string to accept and the reason to refuse.
 */
#include "gateway/gateway_config.h"
#include "host/tag_id.h"

#include "host/com_name.h"
#include "host/small_file.h"
#include "link/line_setting.h"
#include "mqtt/broker_keys.h"
#include "mqtt/client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <functional>
#include <unistd.h>

namespace gateway {
using namespace cli;
namespace {

using mqtt::TopicOk;

// What the file has given so far, and what only the whole file can judge.
struct Parsing {
    // Starts with GatewayConfig's own defaults, so a key left out of the file simply keeps its
    // value.
    GatewayConfig c;
    // The default topic contains the gateway's name, which is settled only once all lines are
    // read. This flag tells the end of the load whether to build that default.
    bool topicGiven = false;
    mqtt::BrokerKeys broker; // the [mqtt] keys read as the site reads them
};

// The values' rules are the host's, shared with the site's configuration.
constexpr auto& number = host::TakeNumber;
constexpr auto& flag = host::TakeFlag;
constexpr auto& readableFile = host::TakeReadableFile;
// Makes the path absolute against the working directory at load time, so a later change of
// directory does not move it. Whether it exists is not checked here.
QString path(const QString& v, QString* into) {
    if (v.isEmpty()) return QStringLiteral("needs a path");
    *into = QFileInfo(v).absoluteFilePath();
    return {};
}
// A file the gateway writes: a path to a file or to none yet, never a folder, a FIFO (a writer
// that would wait for ever for a reader) or a device.
QString fileToWrite(const QString& v, QString* into) {
    if (v.isEmpty()) return QStringLiteral("needs a path");
    // A path that does not exist yet passes, since the file may be created later; one that exists
    // must be a regular file.
    const QFileInfo info(v);
    if (info.exists() && !info.isFile())
        return QStringLiteral("%1 is a folder, a FIFO or a device, not a file").arg(info.absoluteFilePath());
    *into = info.absoluteFilePath();
    return {};
}
using host::TagIdOk;
// Reads "ab12, cd34," as AB12 and CD34: blanks around an ID and a trailing comma are tolerated,
// and case is folded. The set is emptied first, so a call replaces what was there. An empty value
// leaves an empty set, which for allow means every tag.
QString tagIds(const QString& v, QSet<QByteArray>* into) {
    into->clear();
    for (const QString& part : v.split(u',', Qt::SkipEmptyParts)) {
        const QString id = part.trimmed().toUpper();
        if (!TagIdOk(id)) return QStringLiteral("takes tag IDs (letters and digits, up to 16), comma-separated");
        into->insert(id.toLatin1());
    }
    return {};
}

using Row = host::KeyRow<Parsing>;

// Every key of the file: its section, what it takes, its default, what it does, and how it is
// read. The parser, --help, the man page and the README come from this table or are checked
// against it.
const QList<Row>& table() {
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid. A row with nullptr has no reader of its own here: its value is taken
    // by the rules that mqtt::BrokerKeys adds in LoadGatewayConfig.
    static const QList<Row> rows =
        QList<Row>{
            {{"reader", "port", "COM1 to COM100", "",
              "the reader's COM port, resolved as the window resolves it (or device=)"},
             [](Parsing& p, const QString& v) {
                 // Case is folded before the check, so com5 is stored as COM5.
                 const QString name = v.toUpper();
                 if (host::ComPortNumber(name) == 0) return QStringLiteral("takes COM1 to COM100");
                 p.c.port = name;
                 return QString();
             }},
            {{"reader", "device", "a path", "", "the reader's device, /dev/... (or port=)"},
             [](Parsing& p, const QString& v) {
                 // Only the form is checked. A device that is absent at this moment does not
                 // refuse the configuration.
                 if (!v.startsWith(u'/')) return QStringLiteral("takes a device's full path (/dev/...)");
                 p.c.device = v;
                 return QString();
             }},
            {{"reader", "line", "a line setting", "115200,n,8,1", "speed, parity, data bits, stop bits"},
             [](Parsing& p, const QString& v) {
                 // Looked up in lower case and stored in lower case below, so "115200,N,8,1" gives
                 // the same setting as the default.
                 if (!LineSettings().contains(v.toLower()))
                     return QStringLiteral("takes one of: ") + LineSettings().join(QStringLiteral(" "));
                 p.c.line = v.toLower();
                 return QString();
             }},
            {{"reader", "name", "letters, digits, - and _", "the host name",
              "the gateway's name in topics and in Home Assistant"},
             [](Parsing& p, const QString& v) {
                 // NameLevel is used as the test: a name that it would alter is refused, so an
                 // accepted name appears in topics, identifiers and the state folder exactly as
                 // written.
                 if (v.isEmpty() || NameLevel(v.toUtf8()) != v.toUtf8())
                     return QStringLiteral("takes letters, digits, '-' and '_'");
                 p.c.name = v;
                 return QString();
             }},
            {{"reader", "log", "a path", "", "a read log, as the window writes it"},
             [](Parsing& p, const QString& v) { return fileToWrite(v, &p.c.log); }},
        } +
        mqtt::BrokerKeys::AddressRows<Parsing>() +
        QList<Row>{
            {{"mqtt", "topic", "a topic", "quavi/NAME",
              "T, the start of every topic (no + or #, no leading or trailing /, not $...)"},
             [](Parsing& p, const QString& v) {
                 if (!TopicOk(v.toUtf8()))
                     return QStringLiteral("takes a topic without the wildcards + and #, without a leading or "
                                           "trailing '/', not starting with '$' (the broker's own topics)");
                 // Stored as UTF-8 bytes, the form in which the topics are put together. The flag
                 // on the next line keeps the default from replacing it.
                 p.c.topic = v.toUtf8();
                 p.topicGiven = true;
                 return QString();
             }},
            {{"mqtt", "client_id", "a text", "quavi-NAME",
              "one per gateway: the broker keeps its session (commands sent meanwhile) under it"},
             nullptr},
            {{"mqtt", "protocol", "5 or 3.1.1", "5",
              "MQTT 5 (reason codes: a refused message or login is said), 3.1.1 when the broker speaks no 5"},
             nullptr},
            {{"mqtt", "qos", "0 or 1", "1", "1: every message acknowledged by the broker"},
             [](Parsing& p, const QString& v) { return number(v, 0, 1, &p.c.mqtt.qos); }},
            {{"mqtt", "keepalive", "5 to 65535 seconds", "30",
              "a broker that acknowledges nothing this long is given up and reconnected"},
             [](Parsing& p, const QString& v) { return number(v, 5, 65535, &p.c.mqtt.keepAliveSeconds); }},
            {{"mqtt", "max_inflight", "1 to 65535", "1000", "messages sent and not yet acknowledged"},
             [](Parsing& p, const QString& v) { return number(v, 1, 65535, &p.c.mqtt.window); }},
            {{"mqtt", "username", "a text", "", "the gateway's user at the broker"}, nullptr},
            {{"mqtt", "password_file", "a path", "",
              "a file whose first line is the password (never on the command line, never logged)"},
             nullptr},
        } +
        mqtt::BrokerKeys::TlsRows<Parsing>() +
        QList<Row>{
            {{"mqtt", "queue_file", "a path", "",
              "a journal of what waits for the broker: a kill loses at most its last 200 ms"},
             [](Parsing& p, const QString& v) {
                 if (v.isEmpty()) return QStringLiteral("needs a path");
                 const QFileInfo info(v);
                 // The folder must exist already, unlike for the read log, whose rule has no such
                 // check. The file itself may still be missing; fileToWrite then refuses anything
                 // there that is not a regular file.
                 if (!info.absoluteDir().exists())
                     return QStringLiteral("the folder %1 does not exist").arg(info.absolutePath());
                 return fileToWrite(v, &p.c.mqtt.queueFile);
             }},
            {{"mqtt", "commands", "true or false", "false", "T/tags/UID/set runs a tag parameter exchange"},
             [](Parsing& p, const QString& v) { return flag(v, &p.c.commands); }},
            {{"tags", "offline_after", "1 to 2592000 seconds", "60", "a tag not heard this long is offline"},
             [](Parsing& p, const QString& v) { return number(v, 1, 30LL * 86400, &p.c.offlineAfterSeconds); }},
            {{"tags", "forget_after", "0 to 2592000 seconds", "604800",
              "a tag not heard this long is forgotten: its retained topics and discovery cleared (0: never)"},
             [](Parsing& p, const QString& v) { return number(v, 0, 30LL * 86400, &p.c.forgetAfterSeconds); }},
            {{"tags", "publish_interval", "0 to 86400 seconds", "10",
              "a tag's state at most this often, unless it changed beyond its dead band (0: every report)"},
             [](Parsing& p, const QString& v) { return number(v, 0, 86400, &p.c.publishIntervalSeconds); }},
            {{"tags", "rssi_min", "0 to 255", "0", "reports with a lower RSSI are left out"},
             [](Parsing& p, const QString& v) { return number(v, 0, 255, &p.c.rssiMin); }},
            {{"tags", "kinds", "standard,one,two,humidity", "all", "the kinds of tag published"},
             [](Parsing& p, const QString& v) {
                 // ParseKinds both checks the list and fills the filter, so there is nothing left
                 // to store here.
                 if (!ParseKinds(v, &p.c.kinds))
                     return QStringLiteral("takes standard, one, two and humidity, comma-separated");
                 return QString();
             }},
            {{"tags", "allow", "tag IDs, comma-separated", "every tag", "only these tags are published"},
             [](Parsing& p, const QString& v) { return tagIds(v, &p.c.allow); }},
            {{"tags", "deny", "tag IDs, comma-separated", "", "these tags are never published"},
             [](Parsing& p, const QString& v) { return tagIds(v, &p.c.deny); }},
            {{"tags", "state_dir", "a path", "STATE_DIRECTORY, else $XDG_STATE_HOME/quavi/NAME",
              "where presence and the sequence number are kept over a restart"},
             [](Parsing& p, const QString& v) { return path(v, &p.c.stateDir); }},
            {{"homeassistant", "discovery", "true or false", "true", "Home Assistant's MQTT discovery"},
             [](Parsing& p, const QString& v) { return flag(v, &p.c.discovery); }},
            {{"homeassistant", "prefix", "a topic", "homeassistant", "the discovery prefix"},
             [](Parsing& p, const QString& v) {
                 if (!TopicOk(v.toUtf8()))
                     return QStringLiteral("takes a topic without the wildcards + and #, not starting with '$'");
                 p.c.discoveryPrefix = v.toUtf8();
                 return QString();
             }},
            {{"names", "UID", "a text (up to 64 characters)", "Tag UID",
              "a tag's friendly name, for its device in Home Assistant and in T/bridge/tags"},
             [](Parsing&, const QString&) { return QString(); }}, // read by the [names] rule below
        };
    return rows;
}

} // namespace

QList<GatewayKey> GatewayKeys() { return host::DocsOf(table()); }

QString GatewayKeysText() { return host::KeyDocsText(GatewayKeys()); }

// The name passes through NameLevel again, because a configuration built without the loader may
// hold a name that was never checked. Call this once c.name is filled, as LoadGatewayConfig leaves
// it.
QString StateFolder(const GatewayConfig& c) {
    return host::StateFolder(c.stateDir, QString::fromUtf8(NameLevel(c.name.toUtf8())));
}

// Either the whole configuration is returned or nothing is; a partly read one never leaves this
// function. Port and device exclude each other, so the file must hold exactly one of them and an
// empty file is refused.
std::optional<GatewayConfig> LoadGatewayConfig(const QString& file, QString* error) {
    const std::optional<QList<host::KeyLine>> lines =
        host::ReadKeyFile(file, {"reader", "mqtt", "tags", "homeassistant", "names"}, error);
    if (!lines) return std::nullopt;
    Parsing p;
    GatewayConfig& c = p.c;
    // Set before the lines are taken, so that a line= key in the file overwrites it.
    c.line = LineSettings().value(kDefaultLineSetting);

    host::KeyRules<Parsing> rules;
    rules.namedSections = {QStringLiteral("names")};
    rules.named = [](Parsing& p, const host::KeyLine& l) {
        // A tag ID and its friendly name.
        const QString key = l.key.toUpper();
        // The ID is upper-cased like those in allow and deny, so a name given for ab12 is stored
        // under AB12.
        if (!TagIdOk(key)) return QStringLiteral("[names] takes TAGID=name (a tag ID: letters and digits, up to 16)");
        // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji,
        // counts as two of the 64.
        if (l.value.isEmpty() || l.value.size() > 64)
            return key + QStringLiteral(": takes a name of 1 to 64 characters");
        p.c.names.insert(key.toLatin1(), l.value);
        return QString();
    };
    // Must come before TakeKeyLines: it adds the rules for the [mqtt] keys whose table rows carry
    // no reader.
    mqtt::BrokerKeys::Rules(&rules, QStringLiteral("the gateway's user"));
    // Filled by TakeKeyLines with the line of each key found, under "section.key". The checks
    // below use it to point at the line to change.
    QHash<QString, int> lineOf;
    const auto fail = [&](int at, const QString& why) {
        *error = host::KeyFileFault(file, at, why);
        return std::nullopt;
    };
    if (!host::TakeKeyLines(file, *lines, table(), rules, p, &lineOf, error)) return std::nullopt;

    // What only the whole file can say.
    if (c.port.isEmpty() == c.device.isEmpty())
        return fail(c.port.isEmpty() ? 0 : lineOf[QStringLiteral("reader.device")],
                    QStringLiteral("[reader] takes exactly one of port=COMn and device=PATH"));
    // The [mqtt] keys present in the file, without their section: "mqtt.keepalive" becomes
    // "keepalive" after its first 5 characters are cut. This lets finish tell a key that was given
    // from a default.
    QSet<QString> given;
    for (auto it = lineOf.constBegin(); it != lineOf.constEnd(); ++it)
        if (it.key().startsWith(QStringLiteral("mqtt."))) given << it.key().mid(5);
    QString atFault;
    // finish judges the [mqtt] keys together and names the key at fault. value() yields 0 for a
    // key that is not in the file, which fail reports without a line.
    if (const QString why = p.broker.finish(c.mqtt, given, &atFault); !why.isEmpty())
        return fail(lineOf.value(QStringLiteral("mqtt.") + atFault), why);
    c.passwordFile = p.broker.passwordFile;
    // A tag has to go offline before it can be forgotten, so equal times are refused too. The
    // default counts as well: offline_after=700000 alone fails against the default forget_after of
    // 604800, and as that key has no line, the error names only the file.
    if (c.forgetAfterSeconds != 0 && c.forgetAfterSeconds <= c.offlineAfterSeconds)
        return fail(lineOf[QStringLiteral("tags.forget_after")],
                    QStringLiteral("forget_after: takes 0 (never) or more seconds than offline_after (%1)")
                        .arg(c.offlineAfterSeconds));
    // The name comes first, since the topic and the client ID are built from it. On a host called
    // pi4.local the name is pi4, the topic quavi/pi4 and the client ID quavi-pi4.
    if (c.name.isEmpty()) c.name = QString::fromUtf8(NameLevel(HostName().split('.').first()));
    if (!p.topicGiven) c.topic = "quavi/" + c.name.toUtf8();
    if (c.mqtt.clientId.isEmpty()) c.mqtt.clientId = QStringLiteral("quavi-") + c.name;
    return c;
}

} // namespace gateway
