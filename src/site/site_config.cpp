/*
 * Turns the site's key file into a checked SiteConfig, or into an error that names the place at
 * fault. One table holds the documentation of the keys and, in many rows, a handler that checks a
 * value and stores it; LoadSiteConfig runs the lines through it, and SiteKeys and SiteKeysText
 * give the same rows out as help. The free keys of [zones] and [names] go to a function of their
 * own, and the broker's keys gather in BrokerKeys until its finish. Rules that tie two keys
 * together come last, after the lines have been taken.
 */
#include "site/site_config.h"
#include "host/tag_id.h"

#include "host/key_file.h"
#include "host/small_file.h"
#include "mqtt/broker_keys.h"
#include "mqtt/client.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace site {
namespace {

// The working state of one load, which the handlers write into. The broker's keys stay in broker
// until finish moves them into c.mqtt; the other handlers write to c directly.
struct Parsing {
    SiteConfig c;
    mqtt::BrokerKeys broker; // the [mqtt] keys read as the gateway reads them
};
using Row = host::KeyRow<Parsing>;

// The values' rules are the host's, shared with the gateway's configuration.
constexpr auto& number = host::TakeNumber;
// Reads seconds and stores milliseconds, so the limits passed to it are seconds while its targets
// end in Ms. publish_interval is kept in seconds and goes through number instead.
constexpr auto& millis = host::TakeSeconds;
constexpr auto& flag = host::TakeFlag;
constexpr auto& readableFile = host::TakeReadableFile;
using host::TagIdOk;
using mqtt::TopicOk;

// Built once, on the first call, and shared by parsing and help, so a changed limit has to be
// changed in both the row's text and its handler. A handler returns an empty string when it took
// the value, otherwise the reason for refusing it. Handlers capture nothing and keep their results
// in p, which lets one table serve any number of loads. A row with nullptr only documents its key
// here: the lines of [zones] and [names] are taken by rules.named in LoadSiteConfig.
const QList<Row>& table() {
    static const QList<Row> rows =
        mqtt::BrokerKeys::AddressRows<Parsing>() +
        QList<Row>{
            {{"mqtt", "gateways", "a topic with + levels", "quavi/+",
              "the gateways' topics (T of each gateway): + stands for a gateway's name"},
             [](Parsing& p, const QString& v) {
                 const QByteArray t = v.toUtf8();
                 // The second argument lets + through, and the extra test demands at least one:
                 // quavi/+ passes, while plain quavi is refused because it leaves no level to tell
                 // the gateways apart.
                 if (!TopicOk(t, true) || !t.contains('+'))
                     return QStringLiteral("takes a topic with at least one + level (no #, not $...)");
                 p.c.gateways = t;
                 return QString();
             }},
            {{"mqtt", "topic", "a topic", "site", "the start of the site's own topics"},
             [](Parsing& p, const QString& v) {
                 if (!TopicOk(v.toUtf8(), false))
                     return QStringLiteral("takes a topic (no + or #, no leading or trailing /, not $...)");
                 p.c.topic = v.toUtf8();
                 return QString();
             }},
            {{"mqtt", "client_id", "a text", "quavi-site", "the broker keeps the site's session under it"}, nullptr},
            {{"mqtt", "protocol", "5 or 3.1.1", "5", "MQTT 5, or 3.1.1 when the broker speaks no 5"}, nullptr},
            {{"mqtt", "username", "a text", "", "the site's user at the broker"}, nullptr},
            {{"mqtt", "password_file", "a path", "", "a file whose first line is the password (never logged)"},
             nullptr},
        } +
        mqtt::BrokerKeys::TlsRows<Parsing>() +
        QList<Row>{
            {{"zones", "GATEWAY",
              "a zone name (1 to 64 characters, not blank, no control characters; quoted when it "
              "holds \" ;\" or \" #\")",
              "the gateway's name", "the zone a gateway's reader covers (several gateways may share one)"},
             nullptr},
            {{"presence", "smoothing", "median, exponential or last", "median",
              "how each gateway's RSSI of a tag is smoothed over the window"},
             [](Parsing& p, const QString& v) {
                 // The words are compared exactly, so Median with a capital is refused like any
                 // unknown word.
                 if (v == QStringLiteral("median"))
                     p.c.presence.smoothing = Smoothing::Median;
                 else if (v == QStringLiteral("exponential"))
                     p.c.presence.smoothing = Smoothing::Exponential;
                 else if (v == QStringLiteral("last"))
                     p.c.presence.smoothing = Smoothing::Last;
                 else
                     return QStringLiteral("takes median, exponential or last");
                 return QString();
             }},
            {{"presence", "window", "1 to 3600 seconds", "15", "the reports a smoothed RSSI is made of"},
             [](Parsing& p, const QString& v) { return millis(v, 1, 3600, &p.c.presence.windowMs); }},
            {{"presence", "fresh_after", "1 to 3600 seconds", "30",
              "a gateway that has not heard a tag this long no longer counts for it"},
             [](Parsing& p, const QString& v) { return millis(v, 1, 3600, &p.c.presence.freshMs); }},
            {{"presence", "dwell", "0 to 3600 seconds", "5",
              "another zone must hear a tag better this long before the tag moves"},
             [](Parsing& p, const QString& v) { return millis(v, 0, 3600, &p.c.presence.dwellMs); }},
            {{"presence", "margin", "0 to 100", "6", "by how much (RSSI) another zone must hear a tag better"},
             [](Parsing& p, const QString& v) {
                 int m = 0;
                 const QString why = number(v, 0, 100, &m);
                 p.c.presence.marginDb = m;
                 return why;
             }},
            {{"presence", "away_after", "1 to 86400 seconds", "60", "a tag no gateway heard this long is away"},
             [](Parsing& p, const QString& v) { return millis(v, 1, 86400, &p.c.presence.awayMs); }},
            {{"presence", "forget_after", "0, or 60 to 31536000 seconds", "86400",
              "an away tag not heard this long leaves memory, the tag list and the page (0: never); its visits "
              "and events stay in the history, and its next report brings it back"},
             [](Parsing& p, const QString& v) {
                 // 0 means never and lies outside the range below, so it is handled before millis
                 // sees it.
                 if (v.trimmed() == QStringLiteral("0")) {
                     p.c.forgetAfterMs = 0;
                     return QString();
                 }
                 // The reason millis gives is replaced, because the message has to mention that 0
                 // is allowed too. 30 is refused here; 60 is the smallest real delay.
                 if (!millis(v, 60, 31536000, &p.c.forgetAfterMs).isEmpty())
                     return QStringLiteral("takes 0, or a whole number of seconds from 60 to 31536000");
                 return QString();
             }},
            {{"presence", "battery_low", "0 to 100 %", "20", "a battery at or below is an alarm"},
             [](Parsing& p, const QString& v) { return number(v, 0, 100, &p.c.batteryLowPct); }},
            {{"presence", "publish_interval", "0 to 3600 seconds", "10",
              "a tag's site state goes out at most this often unless its zone or alarms change"},
             [](Parsing& p, const QString& v) { return number(v, 0, 3600, &p.c.publishIntervalSeconds); }},
            {{"history", "database", "sqlite:PATH or postgresql://USER@HOST[:PORT]/DB", "sqlite:STATE/site.db",
              "where the history is kept"},
             [](Parsing& p, const QString& v) {
                 if (v.startsWith(QStringLiteral("postgresql://")) || v.startsWith(QStringLiteral("postgres://"))) {
                     // What follows the scheme, such as site@db:5432/quavi. Only the part before
                     // the first @ is searched for a colon: here that is site, so the port's colon
                     // does no harm, while site:secret@db/quavi is refused. The test for @ is
                     // needed because section returns the whole text when there is none, and
                     // db:5432/quavi would then look like a user with a password.
                     const QString rest = v.mid(v.indexOf(QStringLiteral("://")) + 3);
                     if (rest.contains(u'@') && rest.section(u'@', 0, 0).contains(u':'))
                         return QStringLiteral("a password is not written here; name its file with password_file=");
                 } else if (!v.startsWith(QStringLiteral("sqlite:")) || v.size() <= 7) {
                     // The bare prefix sqlite: is 7 characters long, so a value of that size or
                     // less has no path.
                     return QStringLiteral("takes sqlite:PATH or postgresql://USER@HOST[:PORT]/DB");
                 }
                 p.c.database = v;
                 return QString();
             }},
            {{"history", "password_file", "a path", "", "PostgreSQL's password, the first line of a file"},
             [](Parsing& p, const QString& v) {
                 if (v.isEmpty()) return QStringLiteral("needs a path");
                 // Made absolute while the file is being loaded, so a later change of the working
                 // directory does not move it.
                 p.c.databasePasswordFile = QFileInfo(v).absoluteFilePath();
                 QString why;
                 // The password is read during the load, so a missing or unreadable file shows up
                 // as a configuration error and not at the first connection. An empty result
                 // counts as a failure, and why goes back as the reason.
                 p.c.databasePassword = host::ReadPasswordFile(p.c.databasePasswordFile, &why);
                 return p.c.databasePassword.isEmpty() ? why : QString();
             }},
            {{"history", "retention_days", "1 to 36500", "365", "visits, events and outages older than this go"},
             [](Parsing& p, const QString& v) { return number(v, 1, 36500, &p.c.retentionDays); }},
            {{"history", "buffer", "1000 to 10000000", "100000", "writes kept while the database is away"},
             [](Parsing& p, const QString& v) { return number(v, 1000, 10000000, &p.c.buffer); }},
            {{"history", "state_dir", "a path", "STATE_DIRECTORY, else $XDG_STATE_HOME/quavi/site",
              "where the SQLite database is kept by default"},
             [](Parsing& p, const QString& v) {
                 if (v.isEmpty()) return QStringLiteral("needs a path");
                 p.c.stateDir = QFileInfo(v).absoluteFilePath();
                 return QString();
             }},
            {{"http", "listen", "HOST:PORT or off", "127.0.0.1:8088",
              "where the web page and the questions are answered; beyond this machine only with users="},
             [](Parsing& p, const QString& v) {
                 if (v == QStringLiteral("off")) {
                     // An empty listen stands for off.
                     p.c.listen.clear();
                     return QString();
                 }
                 QString host;
                 int port = 0;
                 // The broker's address parser serves here only as a check: host and port are
                 // thrown away and the text is kept as written. The test for a colon refuses a
                 // bare host name, which gives no port.
                 if (!mqtt::ParseBrokerAddress(v, &host, &port) || !v.contains(u':'))
                     return QStringLiteral("takes HOST:PORT or off");
                 p.c.listen = v;
                 return QString();
             }},
            {{"http", "users", "a path", "",
              "NAME:HASH[:ROLE] lines (crypt(3) hashes: mkpasswd -m yescrypt; ROLE viewer, operator or admin, operator "
              "when left out); a login is asked when given"},
             [](Parsing& p, const QString& v) { return readableFile(v, &p.c.usersFile); }},
            {{"http", "hosts", "names, separated by spaces", "",
              "the names the page is reached by (its address in the browser, or the proxy's Host); besides the "
              "listen address, localhost and numeric addresses, a request for any other name is refused"},
             [](Parsing& p, const QString& v) {
                 // Cleared first, so the names given replace what the list held. An empty value
                 // leaves it empty.
                 p.c.httpHosts.clear();
                 // Empty parts are skipped, so several spaces between two names do not make a
                 // blank name.
                 for (const QString& name : v.split(u' ', Qt::SkipEmptyParts)) {
                     static const QRegularExpression ok(QStringLiteral("^[A-Za-z0-9.-]{1,253}(:[0-9]{1,5})?$"));
                     if (!ok.match(name).hasMatch())
                         return QStringLiteral("takes host names (letters, digits, . and -)");
                     // Host names do not depend on case, so they are kept in lower case; a
                     // comparison with this list has to lower its other side too.
                     p.c.httpHosts << name.toLower();
                 }
                 return QString();
             }},
            {{"homeassistant", "discovery", "true or false", "true", "Home Assistant's MQTT discovery"},
             [](Parsing& p, const QString& v) { return flag(v, &p.c.discovery); }},
            {{"homeassistant", "prefix", "a topic", "homeassistant", "the discovery prefix"},
             [](Parsing& p, const QString& v) {
                 if (!TopicOk(v.toUtf8(), false)) return QStringLiteral("takes a topic");
                 p.c.discoveryPrefix = v.toUtf8();
                 return QString();
             }},
            {{"names", "UID",
              "a text (1 to 64 characters, not blank, no control characters; quoted when it holds \" ;\" "
              "or \" #\")",
              "", "a tag's friendly name"},
             nullptr},
        };
    return rows;
}
} // namespace

// Drawn from the table the parser uses, so a key added there appears in the help without further
// work.
QList<SiteKey> SiteKeys() { return host::DocsOf(table()); }

QString SiteKeysText() { return host::KeyDocsText(SiteKeys()); }

QString SiteStateFolder(const SiteConfig& c) { return host::StateFolder(c.stateDir, QStringLiteral("site")); }

// The database to open: the one configured, or site.db in the state folder when the key was left
// out. With /srv/state as that folder the result is sqlite:/srv/state/site.db. The default is
// worked out here and not stored in the configuration, so it follows state_dir wherever that line
// stands in the file.
QString SiteDatabase(const SiteConfig& c) {
    return c.database.isEmpty() ? QStringLiteral("sqlite:") + SiteStateFolder(c) + QStringLiteral("/site.db")
                                : c.database;
}

// Takes names of one or more levels separated by /, at most 64 bytes in all. A level passes only
// if NameLevel would leave it unchanged, so the name can stand in a topic as it is. hall/a has two
// good levels; hall//a and /hall each have an empty one and are refused.
bool GatewayNameOk(const QByteArray& name) {
    if (name.isEmpty() || name.size() > 64) return false;
    for (const QByteArray& level : name.split('/'))
        if (level.isEmpty() || host::NameLevel(level) != level) return false;
    return true;
}

// Gives nothing on the first fault, with the reason in *error, which must therefore not be null.
// The order matters: the lines are taken first, then finish settles the broker's keys, and only
// then are values compared with each other, since the keys may stand in any order in the file.
std::optional<SiteConfig> LoadSiteConfig(const QString& file, QString* error) {
    const std::optional<QList<host::KeyLine>> lines =
        host::ReadKeyFile(file, {"mqtt", "zones", "presence", "history", "http", "homeassistant", "names"}, error);
    if (!lines) return std::nullopt;
    Parsing p;
    SiteConfig& c = p.c;
    // Set before the lines are taken, so it is in place when client_id is left out; it has to
    // match the default the table documents.
    c.mqtt.clientId = QStringLiteral("quavi-site");
    host::KeyRules<Parsing> rules;
    rules.namedSections = {QStringLiteral("zones"), QStringLiteral("names")};
    rules.named = [](Parsing& p, const host::KeyLine& l) {
        const bool names = l.section == QStringLiteral("names");
        // Tag ids are brought to upper case before they are checked and stored, so a1b2 and A1B2
        // name the same tag. Gateway names keep their case, as MQTT topics tell upper from lower.
        const QString key = names ? l.key.toUpper() : l.key;
        if (names ? !TagIdOk(key) : !GatewayNameOk(key.toUtf8()))
            return names ? QStringLiteral("[names] takes TAGID=name (letters and digits, up to 16)")
                         : QStringLiteral("[zones] takes GATEWAY=zone (a gateway's name: letters, digits, - and _)");
        // A name as people write it ("Hall A/B", "Forklift #3"): the site makes a topic level of
        // it where one is needed; never blank, never a control character.
        const bool control = std::any_of(l.value.begin(), l.value.end(), [](QChar ch) {
            // Format characters are refused along with control characters: they are invisible,
            // such as a zero-width joiner, and would make two different names look the same.
            return ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format;
        });
        // Trimming serves only the blank test; the value is stored with its spaces. The length
        // counts UTF-16 units, so an emoji outside the basic plane uses two of the 64.
        if (l.value.trimmed().isEmpty() || l.value.size() > 64 || control)
            return key + QStringLiteral(": takes a name of 1 to 64 characters (not blank, no control characters)");
        if (names)
            p.c.names.insert(key.toLatin1(), l.value);
        else
            p.c.zones.insert(key.toUtf8(), l.value);
        return QString();
    };
    mqtt::BrokerKeys::Rules(&rules, QStringLiteral("the service's user"));
    // Line numbers by section and key, as in presence.forget_after, so that checks made after
    // parsing can still point to a line.
    QHash<QString, int> lineOf;
    const auto fail = [&](int at, const QString& why) {
        *error = host::KeyFileFault(file, at, why);
        return std::nullopt;
    };
    if (!host::TakeKeyLines(file, *lines, table(), rules, p, &lineOf, error)) return std::nullopt;
    QSet<QString> given;
    // finish knows its keys without their section, so the 5 characters of "mqtt." are cut off:
    // mqtt.client_id becomes client_id. Keys of other sections are left out.
    for (auto it = lineOf.constBegin(); it != lineOf.constEnd(); ++it)
        if (it.key().startsWith(QStringLiteral("mqtt."))) given << it.key().mid(5);
    QString atFault;
    // finish names the key at fault in the same short form, so the section is put back to look up
    // its line.
    if (const QString why = p.broker.finish(c.mqtt, given, &atFault); !why.isEmpty())
        return fail(lineOf.value(QStringLiteral("mqtt.") + atFault), why);
    c.passwordFile = p.broker.passwordFile;
    // A tag has to be away before it can be forgotten. With away_after=120, forget_after=90
    // compares 90000 to 120000 and is refused, while 120 passes; 0 skips the test because nothing
    // is ever forgotten.
    if (c.forgetAfterMs > 0 && c.forgetAfterMs < c.presence.awayMs)
        return fail(lineOf.value(QStringLiteral("presence.forget_after")),
                    QStringLiteral("forget_after: takes 0 or at least away_after's seconds"));
    // Otherwise a gateway could still count for a tag that is already away. Equal values are
    // allowed.
    if (c.presence.freshMs > c.presence.awayMs)
        return fail(lineOf.value(QStringLiteral("presence.fresh_after")),
                    QStringLiteral("fresh_after: takes at most away_after's seconds"));
    if (!c.database.startsWith(QStringLiteral("postgres")) && !c.databasePassword.isEmpty())
        return fail(lineOf[QStringLiteral("history.password_file")],
                    QStringLiteral("password_file: only a PostgreSQL database takes a password"));
    return c;
}

} // namespace site
