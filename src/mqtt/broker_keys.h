#pragma once

#include "mqtt/client.h"

#include <QSet>
#include <QString>

#include <optional>

// The [mqtt] keys that the gateway's and the site's configuration files read alike: url, host,
// port, client_id, protocol, username, password_file, tls, tls_ca, tls_cert, tls_key.
namespace mqtt {

struct BrokerKeys {
    bool portGiven = false;
    bool tlsAsked = false;
    QString url;
    QString passwordFile;

    // One key into settings: an empty text when taken, else why not; nothing for a key that is
    // not one of these.
    std::optional<QString> set(Client::Settings& settings, const QString& key, const QString& value);
    // What only the whole section can say, once every key is read (given: the keys given): an
    // empty text, or the reason and the key at fault.
    QString finish(Client::Settings& settings, const QSet<QString>& given, QString* keyAtFault);
};

} // namespace mqtt
