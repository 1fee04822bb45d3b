#pragma once

#include "host/key_file.h"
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

    // A configuration's rules for these keys (P holds c.mqtt and broker): the keys of its table
    // without a setter taken here, and a password written in the file refused (user: whose user
    // may read the password's file, "the gateway's user").
    // The rows of a configuration's table for the keys that read alike in both programs: where
    // the broker is (url, host, port, cluster_hosts) and its TLS (tls, tls_ca, tls_cert,
    // tls_key); their setter is the rules' unset.
    template <class P>
    static QList<host::KeyRow<P>> AddressRows() {
        return {
            {{"mqtt", "url", "mqtt[s]://[USER@]HOST[:PORT]", "", "the broker in one (or host=, port=, username=)"},
             nullptr},
            {{"mqtt", "host", "a host name or address", "localhost", "the broker"}, nullptr},
            {{"mqtt", "port", "1 to 65535", "1883, 8883 with TLS", "the broker's port"}, nullptr},
            {{"mqtt", "cluster_hosts", "HOST[:PORT], ...", "",
              "a clustered broker's other nodes: a connection that fails or is lost is tried on the next node, host "
              "first, then these in turn (a node without a port listens on port)"},
             nullptr},
        };
    }
    template <class P>
    static QList<host::KeyRow<P>> TlsRows() {
        return {
            {{"mqtt", "tls", "true or false", "false", "TLS (also when tls_ca or tls_cert is given)"}, nullptr},
            {{"mqtt", "tls_ca", "a path", "the system's authorities",
              "the authority the broker's certificate is checked against"},
             nullptr},
            {{"mqtt", "tls_cert", "a path", "", "a client certificate (with tls_key)"}, nullptr},
            {{"mqtt", "tls_key", "a path", "", "the client certificate's key"}, nullptr},
        };
    }

    template <class P>
    static void Rules(host::KeyRules<P>* rules, const QString& user) {
        rules->unset = [](P& p, const host::KeyLine& l) {
            return p.broker.set(p.c.mqtt, l.key, l.value).value_or(QString());
        };
        rules->refused << typename host::KeyRules<P>::Refused{
            QStringLiteral("mqtt"), QStringLiteral("password"),
            QStringLiteral("a password is not written here; put it in a file only %1 can read and name it with "
                           "password_file=")
                .arg(user)};
    }
};

} // namespace mqtt
