#pragma once

#include "cli/config_values.h"
#include "host/key_file.h"
#include "mqtt/client.h"
#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The configuration of a gateway: an INI file (sections [reader], [mqtt], [tags],
// [homeassistant], [names]; "key=value"; comments start with ";" or "#" at a line's start or after a blank).
// Every key is checked when the file is read: an unknown key, a bad value or a password file that
// cannot be read refuses the file with its line and the reason.
namespace gateway {

struct GatewayConfig {
    // [reader]
    QString port;   // "COM5", or empty with a device
    QString device; // a path, or empty with a port
    QString line;   // "115200,n,8,1"
    QString name;   // the gateway's name in topics and in Home Assistant
    QString log;    // the read log, or empty
    // [mqtt]
    mqtt::Client::Settings mqtt; // the broker, credentials, TLS, queue file
    QString passwordFile;        // where the password came from (the password itself is in mqtt)
    QByteArray topic;            // T: every topic starts with it
    bool commands = false;       // T/tags/<uid>/set runs a tag parameter exchange
    // [tags]
    int offlineAfterSeconds = 60;
    int forgetAfterSeconds = 7 * 86400;
    QSet<QByteArray> allow; // tag IDs; empty: every tag
    QSet<QByteArray> deny;
    // [names]: friendly names by tag ID
    QHash<QByteArray, QString> names;
    int publishIntervalSeconds = 10;
    int rssiMin = 0;
    reading::KindFilter kinds;
    // Where the tags' presence and the sequence number are kept over a restart (empty: the
    // default, see StateFolder).
    QString stateDir;
    // [homeassistant]
    bool discovery = true;
    QByteArray discoveryPrefix = "homeassistant";
};

// The folder of a gateway's kept state: state_dir when given, else the one systemd gives the unit
// (STATE_DIRECTORY, its last entry), else $XDG_STATE_HOME/quavi/<name> (~/.local/state/quavi/<name>).
QString StateFolder(const GatewayConfig& c);

// One key of the file, as --help, the man page and the README show it.
using GatewayKey = host::KeyDoc;
QList<GatewayKey> GatewayKeys();
// The keys as `quavi-cli gateway --help` lists them.
QString GatewayKeysText();

// Reads and checks the file. On a fault: nothing, and error holds "FILE:LINE: reason" (or
// "FILE: reason" for what is missing).
std::optional<GatewayConfig> LoadGatewayConfig(const QString& path, QString* error);

} // namespace gateway
