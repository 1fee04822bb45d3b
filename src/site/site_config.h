#pragma once

#include "host/key_file.h"
#include "mqtt/client.h"
#include "site/zone_tracker.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The configuration of the site service: an INI file read as the gateway's is (sections [mqtt],
// [zones], [presence], [history], [http], [homeassistant], [names]); every key checked when the
// file is read, an unknown key or a bad value refusing the file with its line and the reason.
namespace site {

struct SiteConfig {
    // [mqtt]
    mqtt::Client::Settings mqtt;
    QString passwordFile;
    QByteArray gateways = "quavi/+"; // the gateways' topic prefixes: + stands for a gateway's name
    QByteArray topic = "site";       // the site's own topics start with it
    // [zones]: gateway name -> zone name (default: the gateway's name)
    QHash<QByteArray, QString> zones;
    // [presence]
    ZoneOptions presence;
    int batteryLowPct = 20;
    int publishIntervalSeconds = 10;
    // An away tag not heard this long leaves the service's memory (0: never); the history keeps it.
    std::int64_t forgetAfterMs = 86400000;
    // [history]
    QString database; // empty: sqlite under the state folder
    QString databasePasswordFile;
    QByteArray databasePassword;
    int retentionDays = 365;
    int buffer = 100000;
    QString stateDir;
    // [http]
    QString listen = QStringLiteral("127.0.0.1:8088"); // empty or "off": no HTTP
    QString usersFile;
    // The names (a host name, with or without :PORT) the page is reached by, beyond the listen
    // address, localhost and addresses written as numbers: any other Host is refused.
    QStringList httpHosts;
    // [homeassistant]
    bool discovery = true;
    QByteArray discoveryPrefix = "homeassistant";
    // [names]: friendly names by tag ID
    QHash<QByteArray, QString> names;
};

// A gateway's name as the site takes it: its topic's + levels (letters, digits, - and _), joined by
// "/" when the pattern has several.
bool GatewayNameOk(const QByteArray& name);

// The state folder: state_dir, else STATE_DIRECTORY (systemd), else $XDG_STATE_HOME/quavi/site.
QString SiteStateFolder(const SiteConfig& c);
// The database to open: database=, else sqlite:<state folder>/site.db.
QString SiteDatabase(const SiteConfig& c);

// One key of the file, as `quavi-site keys` and the man page show it.
using SiteKey = host::KeyDoc;
QList<SiteKey> SiteKeys();
QString SiteKeysText();

std::optional<SiteConfig> LoadSiteConfig(const QString& path, QString* error);

} // namespace site
