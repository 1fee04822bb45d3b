#pragma once

#include "cli/mqtt_publisher.h"
#include "reading/tag_reply_decoder.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The configuration of a gateway: an INI file (sections [reader], [mqtt], [tags],
// [homeassistant]; "key=value"; comments start with ";" or "#" at a line's start or after a blank).
// Every key is checked when the file is read: an unknown key, a bad value or a password file that
// cannot be read refuses the file with its line and the reason.
namespace cli {

struct GatewayConfig {
    // [reader]
    QString port;   // "COM5", or empty with a device
    QString device; // a path, or empty with a port
    QString line;   // "115200,n,8,1"
    QString name;   // the gateway's name in topics and in Home Assistant
    QString log;    // the read log, or empty
    // [mqtt]
    MqttPublisher::Settings mqtt; // the broker, credentials, TLS, queue file
    QString passwordFile;         // where the password came from (the password itself is in mqtt)
    QByteArray topic;             // T: every topic starts with it
    bool commands = false;        // T/tags/<uid>/set runs a tag parameter exchange
    // [tags]
    int offlineAfterSeconds = 60;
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

// Reads and checks the file. On a fault: nothing, and error holds "FILE:LINE: reason" (or
// "FILE: reason" for what is missing).
std::optional<GatewayConfig> LoadGatewayConfig(const QString& path, QString* error);

// "standard,one,two,humidity" (any of them, comma-separated) into the kind filter; false when a
// word is none of these.
bool ParseKinds(const QString& text, reading::KindFilter* filter);

// The password in the first line of a file (without its line end). An empty text and a reason
// when the file cannot be read or holds none.
QByteArray ReadPasswordFile(const QString& path, QString* error);

// This machine's host name ("localhost" when it has none).
QByteArray HostName();
// A whole number from min to max, or nothing.
std::optional<long long> WholeNumber(const QString& text, long long min, long long max);

// A name usable as one topic level and in identifiers: letters, digits, '-' and '_'; anything
// else becomes '_'.
QByteArray NameLevel(const QByteArray& text);

} // namespace cli
