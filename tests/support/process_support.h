#pragma once

#include "testing/sim_process.h"

#include <QByteArrayList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// The programs from the outside: the companion run to its end, the simulated reader, a real
// mosquitto broker (plain, or with TLS and users) started by the test.

QString cliProgram();

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the companion to its end, with its settings in configHome.
Run cli(const QStringList& args, const QString& configHome, int timeoutMs = 30000);

struct Sim : testing::SimProcess {
    bool start(const QStringList& args, const QString& configHome);
};

QByteArrayList lines(const QByteArray& text, const char* end = "\n");
int freePort();
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// A mosquitto broker on a free loopback port, its files in a folder of its own. With tls, a CA
// made here (openssl) signs the broker's certificate for "localhost"; with users, a password
// file (mosquitto_passwd) holds them and anonymous clients are refused.
class Broker {
public:
    struct User {
        QString name;
        QString password;
    };
    ~Broker();
    // False with skipReason set when the tools are missing or the system refuses loopback clients.
    // extra: more lines of the broker's configuration; "@DIR@" in them stands for its folder.
    bool start(bool tls, const QList<User>& users, QString* skipReason, QString* failure, QByteArray extra = {});
    void stop();
    int port() const { return m_port; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString dir() const { return m_dir.path(); }
    // mosquitto_sub's arguments to reach the broker as a user (TLS and credentials as started).
    QStringList clientArgs(const QString& user = {}, const QString& password = {}) const;
    QByteArray output();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    int m_port = 0;
    bool m_tls = false;
};

// mosquitto_sub's retained messages under a filter: what a subscriber that connects now sees at
// once ("topic payload" lines).
QByteArrayList retainedMessages(const Broker& broker, const QString& filter, const QString& user = {},
                                const QString& password = {});
