// The gateway without a broker or a port: its configuration file, the broker URL, the state it
// publishes (interval, changes, availability, events, Home Assistant discovery) on the loop's
// clock, and the publisher's queue file.
#include "cli/report_output.h"
#include "gateway/gateway_config.h"
#include "gateway/gateway_state.h"
#include "host/console_log.h"
#include "mqtt/client.h"
#include "mqtt/queue_journal.h"
#include "support/key_table_support.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <sys/stat.h>

using namespace mqtt;
using host::LogSafe;
using namespace cli;
using namespace gateway;

namespace {
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

QJsonObject json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

TagSample sample(const QByteArray& uid, int rssi, unsigned status = 0x8E,
                 reading::ReportLayout layout = reading::ReportLayout::Standard, QByteArray t1 = "-",
                 QByteArray t2 = "-") {
    TagSample s;
    s.report.UID = uid;
    s.report.RSSI = rssi;
    s.report.LQI = 240;
    s.report.T1 = t1;
    s.report.T2 = t2;
    s.report.Layout = layout;
    s.status = status;
    return s;
}

QByteArrayList topics(const QList<Outgoing>& messages) {
    QByteArrayList out;
    for (const Outgoing& m : messages) out << m.topic;
    return out;
}

} // namespace

Q_DECLARE_METATYPE(gateway::TagSample)

namespace {
const QDateTime kWhen(QDate(2026, 12, 13), QTime(9, 41, 5, 123), Qt::UTC);
} // namespace

// A broker of MQTT 3.1.1 only, small enough to play here: CONNECT (level 4, or refused as an
// unacceptable protocol version), PUBLISH at QoS 1 (acknowledged, its topic kept), PINGREQ.
struct SmallBroker {
    QTcpServer server;
    QList<int> levels; // the protocol level of each CONNECT
    QByteArrayList topics;
    SmallBroker() {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                for (;;) {
                    // One packet: its type, its remaining length (variable bytes), its body.
                    int length = 0;
                    int at = 1;
                    for (int shift = 0; at < buffer->size(); ++at, shift += 7) {
                        length |= (quint8(buffer->at(at)) & 0x7F) << shift;
                        if (!(quint8(buffer->at(at)) & 0x80)) break;
                    }
                    if (at >= buffer->size() || buffer->size() < at + 1 + length) return;
                    const quint8 type = quint8(buffer->at(0)) >> 4;
                    const QByteArray body = buffer->mid(at + 1, length);
                    buffer->remove(0, at + 1 + length);
                    if (type == 1) { // CONNECT: 00 04 "MQTT" level ...
                        levels << quint8(body.at(6));
                        if (body.at(6) != 4) {
                            socket->write(QByteArray::fromHex("20020001")); // unacceptable protocol version
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(QByteArray::fromHex("20020000"));
                    } else if (type == 3) { // PUBLISH at QoS 1: topic, packet id
                        const int topicLength = (quint8(body.at(0)) << 8) | quint8(body.at(1));
                        topics << body.mid(2, topicLength);
                        socket->write(QByteArray::fromHex("4002") + body.mid(2 + topicLength, 2));
                    } else if (type == 12) { // PINGREQ
                        socket->write(QByteArray::fromHex("d000"));
                    }
                }
            });
        });
    }
    // The node gone: nothing listens, every connection cut.
    void die() {
        server.close();
        for (QTcpSocket* s : server.findChildren<QTcpSocket*>()) s->abort();
    }
};

class TestGateway : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // The file of a site's gateway, with comments after the values, read whole.
    void readsASiteConfiguration() {
        const QString password = writeFile(m_dir, QStringLiteral("hall-b.password"), "s3cret pass\n");
        const QString ca = writeFile(m_dir, QStringLiteral("ca.crt"), "x");
        const QString conf = writeFile(m_dir, QStringLiteral("hall-b.conf"),
                                       QStringLiteral("; the gateway of hall B\n"
                                                      "[reader]\n"
                                                      "port=com5                 ; or device=/dev/serial/by-id/...\n"
                                                      "line=9600,n,8,1\n"
                                                      "name=hall-b\n"
                                                      "[mqtt]\n"
                                                      "host=broker.site\n"
                                                      "username=gateway-hall-b\n"
                                                      "password_file=%1\n"
                                                      "tls_ca=%2\n"
                                                      "qos=1\n"
                                                      "keepalive=60\n"
                                                      "commands=true\n"
                                                      "[tags]\n"
                                                      "offline_after=90\n"
                                                      "publish_interval=0\n"
                                                      "kinds=standard,humidity\n"
                                                      "forget_after=86400\n"
                                                      "allow=0000000010000001, 0000000010000002\n"
                                                      "deny=00000000100000ff\n"
                                                      "[homeassistant]\n"
                                                      "discovery=false\n"
                                                      "[names]\n"
                                                      "0000000010000001=Forklift 7   ; the blue one\n")
                                           .arg(password, ca)
                                           .toUtf8());
        QString error;
        const std::optional<GatewayConfig> c = LoadGatewayConfig(conf, &error);
        QVERIFY2(c, qPrintable(error));
        QCOMPARE(c->port, QStringLiteral("COM5"));
        QCOMPARE(c->line, QStringLiteral("9600,n,8,1"));
        QCOMPARE(c->topic, QByteArray("quavi/hall-b"));
        QCOMPARE(c->mqtt.clientId, QStringLiteral("quavi-hall-b"));
        QCOMPARE(c->mqtt.host, QStringLiteral("broker.site"));
        // TLS with a CA: the TLS port unless one is given.
        QVERIFY(c->mqtt.tls);
        QCOMPARE(c->mqtt.port, 8883);
        QCOMPARE(c->mqtt.password, QByteArray("s3cret pass"));
        QVERIFY(c->commands);
        QCOMPARE(c->offlineAfterSeconds, 90);
        QCOMPARE(c->publishIntervalSeconds, 0);
        QVERIFY(c->kinds.standard && c->kinds.humidity && !c->kinds.oneTemperature && !c->kinds.twoTemperature);
        QVERIFY(!c->discovery);
        QCOMPARE(c->forgetAfterSeconds, 86400);
        QCOMPARE(c->allow, (QSet<QByteArray>{"0000000010000001", "0000000010000002"}));
        QCOMPARE(c->deny, (QSet<QByteArray>{"00000000100000FF"}));
        QCOMPARE(c->names.value("0000000010000001"), QStringLiteral("Forklift 7"));
    }

    // A file that cannot be used is refused with its line and the reason.
    void refusesABadFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("said");
        const QByteArray reader = "[reader]\nport=COM5\n";
        QTest::newRow("unknown key") << reader + "[mqtt]\nhots=broker\n"
                                     << ":4: unknown key \"hots\" in [mqtt]";
        QTest::newRow("unknown section") << QByteArray("[radio]\n") << ":1: unknown section \"radio\"";
        QTest::newRow("bad qos") << reader + "[mqtt]\nqos=2\n"
                                 << ":4: qos: takes a whole number from 0 to 1";
        QTest::newRow("keepalive too short") << reader + "[mqtt]\nkeepalive=2\n"
                                             << ":4: keepalive: takes";
        QTest::newRow("cluster node not an address") << reader + "[mqtt]\ncluster_hosts=n2:1883, mqtt://n3\n"
                                                     << ":4: cluster_hosts: takes HOST[:PORT] entries";
        QTest::newRow("cluster node port out of range") << reader + "[mqtt]\ncluster_hosts=n2:70000\n"
                                                        << ":4: cluster_hosts: takes HOST[:PORT] entries";
        QTest::newRow("bad port name") << QByteArray("[reader]\nport=ttyUSB0\n") << ":2: port: takes COM1 to COM100";
        QTest::newRow("port and device") << reader + "device=/dev/ttyUSB0\n"
                                         << ":3: [reader] takes exactly one of port=COMn and device=PATH";
        QTest::newRow("no port") << QByteArray("[reader]\nname=x\n") << ": [reader] takes exactly one";
        QTest::newRow("twice") << reader + "[tags]\nrssi_min=3\nrssi_min=4\n"
                               << ":5: rssi_min given twice (first on line 4)";
        QTest::newRow("missing password file")
            << reader + "[mqtt]\nusername=gw\npassword_file=/nonexistent/gw.password\n"
            << ":5: password_file: cannot read /nonexistent/gw.password";
        QTest::newRow("password in the file") << reader + "[mqtt]\nusername=gw\npassword=hunter2\n"
                                              << ":5: password: a password is not written here";
        QTest::newRow("wildcard topic") << reader + "[mqtt]\ntopic=site/+/x\n"
                                        << ":4: topic: takes a topic without";
        QTest::newRow("the broker's own topic") << reader + "[mqtt]\ntopic=$SYS/quavi\n"
                                                << ":4: topic: takes a topic without";
        QTest::newRow("url with password") << reader + "[mqtt]\nurl=mqtts://gw:hunter2@broker\n"
                                           << ":4: url: a password does not go in the broker URL";
        QTest::newRow("url and host") << reader + "[mqtt]\nurl=mqtts://broker\nhost=other\n"
                                      << ":5: host and url= both name the broker";
        QTest::newRow("bad kinds") << reader + "[tags]\nkinds=standard,three\n"
                                   << ":4: kinds: takes standard";
        QTest::newRow("no equals") << reader + "qos\n"
                                   << ":3: expected key=value";
        QTest::newRow("key before section") << QByteArray("port=COM5\n") << ":1: \"port\" before any [section]";
        QTest::newRow("bad name") << reader + "name=hall b\n"
                                  << ":3: name: takes letters, digits";
        QTest::newRow("forget before offline") << reader + "[tags]\nforget_after=30\n"
                                               << ":4: forget_after: takes 0 (never) or more seconds than";
        QTest::newRow("bad tag in allow") << reader + "[tags]\nallow=00000001,not a tag\n"
                                          << ":4: allow: takes tag IDs";
        QTest::newRow("bad tag in names") << reader + "[names]\nforklift seven=Forklift\n"
                                          << ":4: [names] takes TAGID=name";
        QTest::newRow("empty name") << reader + "[names]\n0000000010000001=\n"
                                    << ":4: 0000000010000001: takes a name of 1 to 64 characters";
        // Files that would block the start or fill the memory (@FIFO@ stands for a FIFO made here).
        QTest::newRow("password file a FIFO") << reader + "[mqtt]\nusername=gw\npassword_file=@FIFO@\n"
                                              << ":5: password_file: @FIFO@ is not a regular file (a FIFO)";
        QTest::newRow("password file /dev/zero")
            << reader + "[mqtt]\nusername=gw\npassword_file=/dev/zero\n"
            << ":5: password_file: /dev/zero is not a regular file (a character device)";
        QTest::newRow("CA a FIFO") << reader + "[mqtt]\ntls_ca=@FIFO@\n"
                                   << ":4: tls_ca: @FIFO@ is not a regular file (a FIFO)";
        // Files the gateway writes: a FIFO would block the start for ever.
        QTest::newRow("log a FIFO") << reader + "log=@FIFO@\n"
                                    << ":3: log: @FIFO@ is a folder, a FIFO or a device, not a file";
        QTest::newRow("log a folder") << reader + "log=/tmp\n"
                                      << ":3: log: /tmp is a folder, a FIFO or a device, not a file";
        QTest::newRow("queue file a device") << reader + "[mqtt]\nqueue_file=/dev/null\n"
                                             << ":4: queue_file: /dev/null is a folder, a FIFO or a device";
    }
    void refusesABadFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, said);
        const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
        if (!QFileInfo::exists(fifo)) QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        text.replace("@FIFO@", fifo.toUtf8());
        said.replace(QStringLiteral("@FIFO@"), fifo);
        const QString conf = writeFile(m_dir, QStringLiteral("bad.conf"), text);
        QString error;
        QVERIFY(!LoadGatewayConfig(conf, &error));
        QVERIFY2(error.startsWith(conf + said), qPrintable(error));
    }

    // The configuration itself: a FIFO, a device or a huge file is refused at once, unread.
    void refusesAFileThatIsNoConfiguration() {
        const QString fifo = m_dir.filePath(QStringLiteral("conf.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QString error;
        QVERIFY(!LoadGatewayConfig(fifo, &error));
        QCOMPARE(error, fifo + QStringLiteral(" is not a regular file (a FIFO)"));
        QVERIFY(!LoadGatewayConfig(QStringLiteral("/dev/zero"), &error));
        QCOMPARE(error, QStringLiteral("/dev/zero is not a regular file (a character device)"));
        const QString huge = writeFile(m_dir, QStringLiteral("huge.conf"), QByteArray(2 << 20, ';'));
        QVERIFY(!LoadGatewayConfig(huge, &error));
        QCOMPARE(error, huge + QStringLiteral(" is larger than 1048576 bytes"));
    }

    // One table of keys: the parser takes every key it lists (and no other), and the man page
    // and the README show exactly these keys.
    void keysAreOneTable() {
        const QList<GatewayKey> keys = GatewayKeys();
        const QString source = qEnvironmentVariable("QUAVI_SOURCE_DIR");
        QVERIFY(!source.isEmpty());
        const auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // The man page's CONFIGURATION: every \fBkey\fR a key of its section, every key there.
        const QString man = read(source + QStringLiteral("/docs/man/quavi-cli-gateway.1.in"));
        const QString configuration =
            man.section(QStringLiteral(".SH CONFIGURATION"), 1).section(QStringLiteral(".SH "), 0, 0);
        QVERIFY(!configuration.isEmpty());
        QSet<QString> manKeys;
        QString section;
        for (const QString& line : configuration.split(u'\n')) {
            if (line.startsWith(QStringLiteral(".B ["))) section = line.mid(4).remove(u'[').remove(u']');
            static const QRegularExpression bold(QStringLiteral("\\\\fB([a-z_A-Z]+)\\\\fR"));
            for (auto it = bold.globalMatch(line); it.hasNext();) manKeys << section + u'.' + it.next().captured(1);
        }
        QSet<QString> tableKeys;
        for (const GatewayKey& k : keys) tableKeys << k.section + u'.' + k.key;
        QCOMPARE(manKeys, tableKeys);
        // The gateway guide's table: one row per key, as the table has it.
        QVERIFY2(KeyTableMatches(source + QStringLiteral("/docs/guide/gateway.md"), keys),
                 "the gateway guide's key table should read as the rows above");
        // A file with every key the table lists is read.
        const QString password = writeFile(m_dir, QStringLiteral("every.password"), "p\n");
        QString text;
        section.clear();
        for (const GatewayKey& k : keys) {
            if (k.section != section) text += QStringLiteral("[%1]\n").arg(section = k.section);
            // A value for each key (an empty one: left out, as one of a pair or a [names] line).
            static const QHash<QString, QString> examples = {
                {QStringLiteral("reader.port"), QStringLiteral("COM5")},
                {QStringLiteral("reader.device"), QString()},
                {QStringLiteral("reader.line"), QStringLiteral("9600,n,8,1")},
                {QStringLiteral("reader.name"), QStringLiteral("hall-b")},
                {QStringLiteral("mqtt.url"), QString()},
                {QStringLiteral("mqtt.host"), QStringLiteral("broker")},
                {QStringLiteral("mqtt.port"), QStringLiteral("1884")},
                {QStringLiteral("mqtt.cluster_hosts"), QStringLiteral("broker-2, [::1]:1885")},
                {QStringLiteral("mqtt.topic"), QStringLiteral("site/hall-b")},
                {QStringLiteral("mqtt.client_id"), QStringLiteral("gw-b")},
                {QStringLiteral("mqtt.protocol"), QStringLiteral("3.1.1")},
                {QStringLiteral("mqtt.qos"), QStringLiteral("1")},
                {QStringLiteral("mqtt.keepalive"), QStringLiteral("30")},
                {QStringLiteral("mqtt.max_inflight"), QStringLiteral("10")},
                {QStringLiteral("mqtt.username"), QStringLiteral("gw")},
                {QStringLiteral("mqtt.password_file"), password},
                {QStringLiteral("mqtt.tls"), QStringLiteral("false")},
                {QStringLiteral("mqtt.tls_ca"), password},
                {QStringLiteral("mqtt.tls_cert"), password},
                {QStringLiteral("mqtt.tls_key"), password},
                {QStringLiteral("mqtt.commands"), QStringLiteral("true")},
                {QStringLiteral("tags.offline_after"), QStringLiteral("60")},
                {QStringLiteral("tags.forget_after"), QStringLiteral("600")},
                {QStringLiteral("tags.publish_interval"), QStringLiteral("5")},
                {QStringLiteral("tags.rssi_min"), QStringLiteral("5")},
                {QStringLiteral("tags.kinds"), QStringLiteral("one")},
                {QStringLiteral("tags.allow"), QStringLiteral("00000001")},
                {QStringLiteral("tags.deny"), QStringLiteral("00000002")},
                {QStringLiteral("homeassistant.discovery"), QStringLiteral("true")},
                {QStringLiteral("homeassistant.prefix"), QStringLiteral("ha")},
                {QStringLiteral("names.UID"), QString()}};
            const QString full = k.section + u'.' + k.key;
            QVERIFY2(examples.contains(full) || k.takes == QStringLiteral("a path"), qPrintable(full));
            if (examples.contains(full) && examples.value(full).isEmpty()) continue;
            text += QStringLiteral("%1=%2\n").arg(k.key, examples.value(full, m_dir.filePath(k.key)));
        }
        text += QStringLiteral("0000000010000001=Forklift\n");
        QString error;
        QVERIFY2(LoadGatewayConfig(writeFile(m_dir, QStringLiteral("every.conf"), text.toUtf8()), &error),
                 qPrintable(error + QStringLiteral("\n") + text));
    }

    // A broker of MQTT 3.1.1 only (a small one played here) answers the MQTT 5 CONNECT with
    // "unacceptable protocol version": the publisher speaks 3.1.1 to it from then on, and delivers.
    void fallsBackToMqtt311() {
        SmallBroker broker;
        QVERIFY(broker.server.listen(QHostAddress::LocalHost));
        const QList<int>& levels = broker.levels;
        const QByteArrayList& topics = broker.topics;
        mqtt::Client::Settings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.server.serverPort();
        settings.clientId = QStringLiteral("fallback");
        mqtt::Client publisher(settings);
        QString error;
        QVERIFY2(publisher.start(&error), qPrintable(error));
        for (int i = 0; i < 3; ++i) publisher.publish("site/x/" + QByteArray::number(i), "payload");
        QTRY_COMPARE_WITH_TIMEOUT(publisher.counts().delivered, std::uint64_t(3), 10000);
        QCOMPARE(levels.first(), 5);
        QCOMPARE(levels.last(), 4);
        QCOMPARE(publisher.counts().protocol, 4);
        QCOMPARE(topics, (QByteArrayList{"site/x/0", "site/x/1", "site/x/2"}));
        QVERIFY(publisher.finish(2000));
    }

    // A clustered broker's node lost: the publisher goes on with the next node of cluster_hosts
    // (tried in turn), and what it had queued reaches that one.
    void aClusterNodeLostTheNextTakesOver() {
        SmallBroker first;
        SmallBroker second;
        QVERIFY(first.server.listen(QHostAddress::LocalHost) && second.server.listen(QHostAddress::LocalHost));
        mqtt::Client::Settings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = first.server.serverPort();
        settings.clusterHosts = {{QStringLiteral("127.0.0.1"), second.server.serverPort()}};
        settings.clientId = QStringLiteral("clustered");
        settings.mqtt5 = false;
        mqtt::Client publisher(settings);
        QString error;
        QVERIFY2(publisher.start(&error), qPrintable(error));
        publisher.publish("site/a", "1");
        QTRY_COMPARE_WITH_TIMEOUT(publisher.counts().delivered, std::uint64_t(1), 10000);
        first.die();
        publisher.publish("site/b", "2");
        publisher.publish("site/c", "3");
        QTRY_COMPARE_WITH_TIMEOUT(publisher.counts().delivered, std::uint64_t(3), 15000);
        QCOMPARE(first.topics, QByteArrayList{"site/a"});
        QCOMPARE(second.topics, (QByteArrayList{"site/b", "site/c"}));
        QVERIFY(publisher.finish(2000));
    }

    void brokerUrl_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("user");
        QTest::newRow("plain") << "broker.site" << true << "broker.site" << 1883 << false << "";
        QTest::newRow("plain with port") << "broker.site:1884" << true << "broker.site" << 1884 << false << "";
        QTest::newRow("mqtt") << "mqtt://gw@broker.site" << true << "broker.site" << 1883 << false << "gw";
        QTest::newRow("mqtts") << "mqtts://gw@broker.site" << true << "broker.site" << 8883 << true << "gw";
        QTest::newRow("mqtts with port") << "mqtts://broker.site:9000" << true << "broker.site" << 9000 << true << "";
        QTest::newRow("ipv6") << "mqtts://[::1]:8883" << true << "::1" << 8883 << true << "";
        QTest::newRow("password") << "mqtts://gw:pw@broker.site" << false << "" << 0 << false << "";
        QTest::newRow("other scheme") << "http://broker.site" << false << "" << 0 << false << "";
        QTest::newRow("path") << "mqtt://broker.site/x" << false << "" << 0 << false << "";
        QTest::newRow("no host") << "mqtts://:8883" << false << "" << 0 << false << "";
    }
    void brokerUrl() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        mqtt::Client::Settings s;
        QString error;
        QCOMPARE(ParseBrokerUrl(text, &s, &error), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(s.host, "host");
        QTEST(s.port, "port");
        QTEST(s.tls, "tls");
        QTEST(s.username, "user");
    }

    // Typed fields from what the table shows: numbers, booleans and the battery level.
    void typedState_data() {
        QTest::addColumn<TagSample>("in");
        QTest::addColumn<QByteArray>("fields");
        QTest::newRow("standard")
            << sample("0000000010000001", 191, 0x8E)
            << QByteArray(R"({"battery":8,"battery_pct":57,"kind":"standard","lqi":240,"mo":false,"rssi":191,)"
                          R"("sensor":false,"start":false,"sw":true,"tamper":false,"uid":"0000000010000001"})");
        QTest::newRow("no battery level")
            << sample("0000000010000001", 191, 0xF0)
            << QByteArray(R"({"kind":"standard","lqi":240,"mo":true,"rssi":191,"sensor":true,)"
                          R"("start":true,"sw":true,"tamper":false,"uid":"0000000010000001"})");
        QTest::newRow("one temperature")
            << sample("0000000010000002", 100, 0x8F, reading::ReportLayout::OneTemperature, "-12.50")
            << QByteArray(R"({"battery":8,"battery_pct":57,"kind":"one","lqi":240,"mo":false,"rssi":100,)"
                          R"("sensor":false,"start":false,"sw":false,"tamper":false,)"
                          R"("temperature_c":-12.5,"uid":"0000000010000002"})");
        QTest::newRow("humidity")
            << sample("0000000010000003", 100, 0x8F, reading::ReportLayout::Kind2, "24.83", "48.15%")
            << QByteArray(R"({"battery":8,"battery_pct":57,"humidity":48.15,"kind":"kind2","lqi":240,"mo":false,)"
                          R"("rssi":100,"sensor":false,"start":false,"sw":false,"tamper":false,)"
                          R"("temperature_c":24.83,"uid":"0000000010000003"})");
        QTest::newRow("absolute")
            << sample("0000000010000004", 100, 0x8F, reading::ReportLayout::Kind3, "24.83 C / 76.69 F",
                      "-1.00 C / 30.20 F")
            << QByteArray(R"({"battery":8,"battery_pct":57,"kind":"kind3","lqi":240,"mo":false,"rssi":100,)"
                          R"("sensor":false,"start":false,"sw":false,"tamper":false,)"
                          R"("temperature2_c":-1,"temperature_c":24.83,"uid":"0000000010000004"})");
        QTest::newRow("kind1 raw")
            << sample("0000000010000005", 100, 0x8F, reading::ReportLayout::Kind1, "", "12AB")
            << QByteArray(R"({"battery":8,"battery_pct":57,"kind":"kind1","lqi":240,"mo":false,"raw":"12AB",)"
                          R"("rssi":100,"sensor":false,"start":false,"sw":false,"tamper":false,)"
                          R"("uid":"0000000010000005"})");
    }
    void typedState() {
        QFETCH(TagSample, in);
        QTEST(GatewayState::StateFields(in), "fields");
    }

    // RSSI and LQI alone wait for the interval; any other change goes at once; 0 sends each.
    void publishIntervalSuppressesRepeatsButNotChanges() {
        GatewayState::Options o;
        o.topic = "quavi/gw";
        o.name = "gw";
        o.publishIntervalMs = 10000;
        o.discovery = false;
        GatewayState state(o);
        const auto states = [](const QList<Outgoing>& out) {
            QList<Outgoing> s;
            for (const Outgoing& m : out)
                if (m.topic == "quavi/gw/tags/0000000010000001") s << m;
            return s;
        };
        QList<Outgoing> first = state.report(sample("0000000010000001", 191), 1000, kWhen);
        QCOMPARE(states(first).size(), 1);
        QVERIFY(states(first)[0].retain);
        QCOMPARE(json(states(first)[0].payload)["gateway"].toString(), QStringLiteral("gw"));
        QCOMPARE(json(states(first)[0].payload)["time"].toString(), QStringLiteral("2026-12-13T09:41:05.123+00:00"));
        QCOMPARE(states(state.report(sample("0000000010000001", 180), 2000, kWhen)).size(), 0);
        QCOMPARE(states(state.report(sample("0000000010000001", 170), 10999, kWhen)).size(), 0);
        // A new battery level is news.
        const QList<Outgoing> battery = states(state.report(sample("0000000010000001", 170, 0x7E), 11000, kWhen));
        QCOMPARE(battery.size(), 1);
        QCOMPARE(json(battery[0].payload)["battery"].toInt(), 7);
        QCOMPARE(states(state.report(sample("0000000010000001", 160, 0x7E), 20999, kWhen)).size(), 0);
        const QList<Outgoing> due = states(state.report(sample("0000000010000001", 150, 0x7E), 21000, kWhen));
        QCOMPARE(due.size(), 1);
        QCOMPARE(json(due[0].payload)["rssi"].toInt(), 150);
        // Sequence numbers rise over the gateway's messages.
        QVERIFY(json(due[0].payload)["seq"].toDouble() > json(battery[0].payload)["seq"].toDouble());

        o.publishIntervalMs = 0;
        GatewayState every(o);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(states(every.report(sample("0000000010000001", 191), 1000 + i, kWhen)).size(), 1);
    }

    // Presence over a restart: a tag that left while the gateway was down goes offline at the
    // first tick (on time), one still there sends no "appeared" again, seq goes on.
    void presenceKeptOverARestart() {
        GatewayState::Options o;
        o.topic = "quavi/gw";
        o.name = "gw";
        o.offlineAfterMs = 60000;
        o.discovery = false;
        GatewayState before(o);
        before.report(sample("0000000010000001", 191), 1000, kWhen);              // leaves
        before.report(sample("0000000010000002", 191), 40000, kWhen.addSecs(39)); // stays
        const QByteArray kept = before.saved(40000, kWhen.addSecs(39));
        const std::uint64_t seq = before.sequence();

        // 30 s later, on a loop clock that started again from another value.
        GatewayState after(o);
        QVERIFY(after.restore(kept, 5000, kWhen.addSecs(69)));
        QCOMPARE(after.tagsKnown(), 2);
        QVERIFY(after.sequence() > seq); // past the numbers the run before reserved
        const QList<Outgoing> first = after.tick(6000, kWhen.addSecs(70));
        QCOMPARE(topics(first), (QByteArrayList{"quavi/gw/tags/0000000010000001/availability", "quavi/gw/events"}));
        QCOMPARE(first[0].payload, QByteArray("offline"));
        QVERIFY(json(first[1].payload)["seq"].toDouble() > double(seq));
        const QList<Outgoing> again = after.report(sample("0000000010000002", 180), 7000, kWhen.addSecs(71));
        QVERIFY(!topics(again).contains("quavi/gw/events")); // no "appeared"
        QVERIFY(!after.restore("not a kept state", 1, kWhen));
    }

    // A kill between two saves never makes a seq number twice: the saved state reserves a block
    // ahead and the next start goes on after it; a presence change asks for a save at once.
    void seqIsNeverGivenTwiceOverAKill() {
        GatewayState::Options o;
        o.topic = "quavi/gw";
        o.name = "gw";
        o.discovery = false;
        o.publishIntervalMs = 0;
        GatewayState before(o);
        QVERIFY(before.wantsSave()); // nothing reserved yet
        before.report(sample("0000000010000001", 191), 1000, kWhen);
        const QByteArray kept = before.saved(1000, kWhen);
        QVERIFY(!before.wantsSave());
        // Messages after the save, then a kill: these numbers went out and were never saved.
        std::uint64_t highest = 0;
        for (int i = 0; i < 500; ++i)
            for (const Outgoing& out : before.report(sample("0000000010000001", 150 + i % 50), 2000 + i, kWhen))
                highest = std::max<std::uint64_t>(highest, std::uint64_t(json(out.payload)["seq"].toDouble()));
        QVERIFY(!before.wantsSave());
        GatewayState after(o);
        QVERIFY(after.restore(kept, 5000, kWhen.addSecs(10)));
        const QList<Outgoing> next = after.report(sample("0000000010000001", 191), 5001, kWhen.addSecs(10));
        QVERIFY(!next.isEmpty());
        QVERIFY(json(next.last().payload)["seq"].toDouble() > double(highest));
        // A new tag (presence changed) wants a save; a state an earlier version saved (no
        // reservation) goes on a whole block past its number.
        after.saved(5001, kWhen.addSecs(10));
        after.report(sample("0000000010000002", 191), 5002, kWhen.addSecs(10));
        QVERIFY(after.wantsSave());
        GatewayState older(o);
        QVERIFY(older.restore(R"({"format":"quavi-gateway-state 1","seq":42,"tags":{}})", 1, kWhen));
        QCOMPARE(older.sequence(), std::uint64_t(42) + GatewayState::kSeqBlock);
    }

    // Online with its first report, offline (and disappeared) after the quiet time, back with
    // the next report; the tamper alarm and the DI notice as events.
    void availabilityAndEvents() {
        GatewayState::Options o;
        o.topic = "quavi/gw";
        o.name = "gw";
        o.offlineAfterMs = 60000;
        o.discovery = false;
        GatewayState state(o);
        TagSample tampered = sample("0000000010000001", 191);
        tampered.tamper = true;
        const QList<Outgoing> first = state.report(tampered, 5000, kWhen);
        QCOMPARE(topics(first), (QByteArrayList{"quavi/gw/events", "quavi/gw/tags/0000000010000001/availability",
                                                "quavi/gw/events", "quavi/gw/tags/0000000010000001"}));
        QCOMPARE(json(first[0].payload)["event"].toString(), QStringLiteral("appeared"));
        QCOMPARE(first[1].payload, QByteArray("online"));
        QVERIFY(first[1].retain && !first[0].retain);
        QCOMPARE(json(first[2].payload)["event"].toString(), QStringLiteral("tamper"));
        QCOMPARE(json(first[2].payload)["uid"].toString(), QStringLiteral("0000000010000001"));
        QVERIFY(json(first[3].payload)["tamper"].toBool());

        QVERIFY(state.tick(64999, kWhen).isEmpty());
        const QList<Outgoing> gone = state.tick(65000, kWhen);
        QCOMPARE(topics(gone), (QByteArrayList{"quavi/gw/tags/0000000010000001/availability", "quavi/gw/events"}));
        QCOMPARE(gone[0].payload, QByteArray("offline"));
        QCOMPARE(json(gone[1].payload)["event"].toString(), QStringLiteral("disappeared"));
        QVERIFY(state.tick(90000, kWhen).isEmpty());
        QCOMPARE(state.tagsOnline(), 0);
        const QList<Outgoing> back = state.report(sample("0000000010000001", 191), 91000, kWhen);
        QCOMPARE(json(back[0].payload)["event"].toString(), QStringLiteral("appeared"));
        QCOMPARE(back[1].payload, QByteArray("online"));

        const QList<Outgoing> di = state.diNotice("I0103", kWhen);
        QCOMPARE(json(di[0].payload)["event"].toString(), QStringLiteral("di"));
        QCOMPARE(json(di[0].payload)["notice"].toString(), QStringLiteral("I0103"));
        // Everything retained, for a new connection: availability and last state per tag.
        QCOMPARE(topics(state.retained()),
                 (QByteArrayList{"quavi/gw/tags/0000000010000001/availability", "quavi/gw/tags/0000000010000001"}));
    }

    // Discovery: the gateway's device and, per tag, what its kind carries, each on the tag's state
    // topic with both availability topics; a tag that changes kind loses what it no longer has.
    void homeAssistantDiscovery() {
        GatewayState::Options o;
        o.topic = "quavi/hall-b";
        o.name = "hall-b";
        o.version = "2.11";
        GatewayState state(o);
        const QList<Outgoing> first = state.report(
            sample("0000000010000003", 100, 0x8F, reading::ReportLayout::Kind2, "24.83", "48.15%"), 1000, kWhen);
        QByteArrayList configs;
        for (const Outgoing& m : first)
            if (m.topic.startsWith("homeassistant/")) {
                QVERIFY(m.retain);
                configs << m.topic;
            }
        QCOMPARE(configs, (QByteArrayList{"homeassistant/sensor/quavi_hall-b/0000000010000003_rssi/config",
                                          "homeassistant/sensor/quavi_hall-b/0000000010000003_lqi/config",
                                          "homeassistant/sensor/quavi_hall-b/0000000010000003_battery/config",
                                          "homeassistant/sensor/quavi_hall-b/0000000010000003_temperature_c/config",
                                          "homeassistant/sensor/quavi_hall-b/0000000010000003_humidity/config",
                                          "homeassistant/binary_sensor/quavi_hall-b/0000000010000003_tamper/config"}));
        const QJsonObject humidity = json(first[6].payload);
        QCOMPARE(humidity["unique_id"].toString(), QStringLiteral("quavi_hall-b_0000000010000003_humidity"));
        QCOMPARE(humidity["state_topic"].toString(), QStringLiteral("quavi/hall-b/tags/0000000010000003"));
        QCOMPARE(humidity["value_template"].toString(), QStringLiteral("{{ value_json.humidity }}"));
        QCOMPARE(humidity["device_class"].toString(), QStringLiteral("humidity"));
        QCOMPARE(humidity["availability"].toArray().size(), 2);
        QCOMPARE(humidity["availability"].toArray()[0].toObject()["topic"].toString(),
                 QStringLiteral("quavi/hall-b/bridge/state"));
        // Named per gateway; one device per tag whichever gateway hears it (no via_device to flip).
        QCOMPARE(humidity["name"].toString(), QStringLiteral("Humidity hall-b"));
        QVERIFY(!humidity["device"].toObject().contains(QStringLiteral("via_device")));
        QCOMPARE(humidity["device"].toObject()["name"].toString(), QStringLiteral("Tag 0000000010000003"));
        QCOMPARE(humidity["origin"].toObject()["name"].toString(), QStringLiteral("quavi-cli gateway"));
        QCOMPARE(humidity["origin"].toObject()["sw_version"].toString(), QStringLiteral("2.11"));
        // The battery as Home Assistant's battery class: a percentage; the raw level stays in the state.
        const QJsonObject battery = json(first[4].payload);
        QCOMPARE(battery["device_class"].toString(), QStringLiteral("battery"));
        QCOMPARE(battery["unit_of_measurement"].toString(), QStringLiteral("%"));
        QCOMPARE(battery["value_template"].toString(), QStringLiteral("{{ value_json.battery_pct }}"));
        const QJsonObject rssi = json(first[2].payload);
        QCOMPARE(rssi["name"].toString(), QStringLiteral("RSSI hall-b"));
        QCOMPARE(rssi["state_class"].toString(), QStringLiteral("measurement"));
        QCOMPARE(rssi["entity_category"].toString(), QStringLiteral("diagnostic"));
        // The gateway's own device heads the whole discovery.
        const QList<Outgoing> all = state.discovery();
        QCOMPARE(all[0].topic, QByteArray("homeassistant/binary_sensor/quavi_hall-b/bridge/config"));
        QCOMPARE(json(all[0].payload)["device"].toObject()["identifiers"].toArray()[0].toString(),
                 QStringLiteral("quavi_hall-b"));
        // Kind 2 to a standard tag: humidity and temperature are withdrawn (empty retained).
        const QList<Outgoing> changed = state.report(sample("0000000010000003", 100), 2000, kWhen);
        int withdrawn = 0;
        for (const Outgoing& m : changed)
            if (m.topic.startsWith("homeassistant/") && m.payload.isEmpty()) ++withdrawn;
        QCOMPARE(withdrawn, 3); // temperature, second temperature, humidity
        // A report without a battery level (its high nibble 15): the battery sensor is withdrawn
        // rather than left "unknown".
        const QList<Outgoing> noBattery = state.report(sample("0000000010000003", 100, 0xFE), 3000, kWhen);
        QByteArrayList cleared;
        for (const Outgoing& m : noBattery)
            if (m.topic.startsWith("homeassistant/") && m.payload.isEmpty()) cleared << m.topic;
        QVERIFY(cleared.contains("homeassistant/sensor/quavi_hall-b/0000000010000003_battery/config"));
        // A tag first heard without one never gets a battery sensor.
        const QList<Outgoing> other = state.report(sample("0000000010000009", 100, 0xFE), 3000, kWhen);
        for (const Outgoing& m : other) QVERIFY2(!m.topic.endsWith("_battery/config"), m.topic.constData());
    }

    // Friendly names, the allow and deny lists, the tag list, removal and forget_after.
    void tagsAsASiteManagesThem() {
        GatewayState::Options o;
        o.topic = "quavi/hall-b";
        o.name = "hall-b";
        o.offlineAfterMs = 60000;
        o.forgetAfterMs = 3600000;
        o.names.insert("0000000010000001", QStringLiteral("Forklift 7"));
        o.deny.insert("0000000010000666");
        GatewayState state(o);
        const QList<Outgoing> first = state.report(sample("0000000010000001", 100), 1000, kWhen);
        bool named = false;
        for (const Outgoing& m : first)
            if (m.topic.endsWith("_rssi/config")) {
                named = json(m.payload)["device"].toObject()["name"].toString() == QStringLiteral("Forklift 7");
                QVERIFY(m.meta);
            }
        QVERIFY(named);
        QVERIFY(state.report(sample("0000000010000666", 100), 1000, kWhen).isEmpty());
        QCOMPARE(state.tagsKnown(), 1);

        const Outgoing list = state.tagList(31000, kWhen);
        QCOMPARE(list.topic, QByteArray("quavi/hall-b/bridge/tags"));
        QVERIFY(list.retain && list.meta);
        const QJsonArray tags = QJsonDocument::fromJson(list.payload).array();
        QCOMPARE(tags.size(), 1);
        QCOMPARE(tags[0].toObject()["name"].toString(), QStringLiteral("Forklift 7"));
        QCOMPARE(tags[0].toObject()["online"].toBool(), true);
        QCOMPARE(tags[0].toObject()["last_seen"].toString(), QString::fromLatin1(IsoTime(kWhen.addMSecs(-30000))));

        // Removal clears the retained state, the availability and every discovery topic.
        const QList<Outgoing> removed = state.remove("0000000010000001", "request", kWhen);
        QByteArrayList clearedTopics;
        for (const Outgoing& m : removed)
            if (m.retain) {
                QVERIFY2(m.payload.isEmpty(), m.topic.constData());
                clearedTopics << m.topic;
            }
        QVERIFY(clearedTopics.contains("quavi/hall-b/tags/0000000010000001"));
        QVERIFY(clearedTopics.contains("quavi/hall-b/tags/0000000010000001/availability"));
        QVERIFY(clearedTopics.contains("homeassistant/sensor/quavi_hall-b/0000000010000001_rssi/config"));
        QVERIFY(clearedTopics.contains("homeassistant/binary_sensor/quavi_hall-b/0000000010000001_tamper/config"));
        QCOMPARE(json(removed.last().payload)["event"].toString(), QStringLiteral("removed"));
        QCOMPARE(state.tagsKnown(), 0);
        QVERIFY(state.remove("0000000010000001", "request", kWhen).isEmpty());

        // forget_after: offline first, forgotten later, by the tick alone.
        state.report(sample("0000000010000002", 100), 1000, kWhen);
        QCOMPARE(topics(state.tick(61000, kWhen)),
                 (QByteArrayList{"quavi/hall-b/tags/0000000010000002/availability", "quavi/hall-b/events"}));
        QVERIFY(state.tick(3600999, kWhen).isEmpty());
        const QList<Outgoing> forgotten = state.tick(3601000, kWhen);
        QVERIFY(topics(forgotten).contains("quavi/hall-b/tags/0000000010000002"));
        QCOMPARE(json(forgotten.last().payload)["reason"].toString(), QStringLiteral("forget_after"));
        QCOMPARE(state.tagsKnown(), 0);
    }

    // Within publish_interval, only a change beyond its dead band goes out at once.
    void deadBands_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("now");
        QTest::addColumn<bool>("atOnce");
        const QByteArray base =
            R"({"uid":"1","rssi":100,"lqi":60,"battery":8,"tamper":false,"temperature_c":24.80,"humidity":48.0})";
        const auto with = [&](const char* from, const char* to) { return QByteArray(base).replace(from, to); };
        QTest::newRow("the same") << base << base << false;
        QTest::newRow("RSSI and LQI") << base << with("\"rssi\":100,\"lqi\":60", "\"rssi\":140,\"lqi\":20") << false;
        QTest::newRow("0.03 degrees") << base << with("24.80", "24.83") << false;
        QTest::newRow("half a degree") << base << with("24.80", "25.30") << true;
        QTest::newRow("1 % humidity") << base << with("48.0", "49.0") << false;
        QTest::newRow("2 % humidity") << base << with("48.0", "50.0") << true;
        QTest::newRow("a battery flicker") << base << with("\"battery\":8", "\"battery\":7") << false;
        QTest::newRow("the battery falling") << base << with("\"battery\":8", "\"battery\":6") << true;
        QTest::newRow("tamper") << base << with("\"tamper\":false", "\"tamper\":true") << true;
        QTest::newRow("another kind") << base << with(",\"humidity\":48.0", "") << true;
    }
    void deadBands() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, now);
        QFETCH(bool, atOnce);
        QCOMPARE(GatewayState::ChangedBeyondDeadBands(QJsonDocument::fromJson(before).object(),
                                                      QJsonDocument::fromJson(now).object()),
                 atOnce);
    }

    // Text from the broker reaches a log line escaped and cut: no line of its own, no priority
    // of its own, never a megabyte.
    void untrustedTextInALogLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QStringLiteral("receive-count") << QStringLiteral("receive-count");
        QTest::newRow("a forged journal line")
            << QStringLiteral("pa\n<0>quavi-cli: emergency") << QStringLiteral("pa\\n<0>quavi-cli: emergency");
        QTest::newRow("escape and delete") << QStringLiteral("a\x1b[31mb\x7f") << QStringLiteral("a\\x1b[31mb\\x7f");
        QTest::newRow("a megabyte") << QString(1 << 20, u'x')
                                    << QString(200, u'x') + QStringLiteral("\u2026 (1048376 more characters)");
    }
    void untrustedTextInALogLine() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(LogSafe(text), logged);
    }

    // The journal read back: what was queued and did not leave, in order; a torn tail (a record
    // cut short, or whose check fails) ends the reading there.
    void journalReplay() {
        QByteArray records = QueueJournal::QueuedRecord(1, "t/a", "1", false) +
                             QueueJournal::QueuedRecord(2, "t/b", "2", true) + QueueJournal::LeftRecord(1) +
                             QueueJournal::QueuedRecord(3, "t/c", "3", false);
        const qsizetype whole = records.size();
        qsizetype readable = 0;
        std::vector<QueueJournal::Entry> pending = QueueJournal::Replay(records, &readable);
        QCOMPARE(readable, whole);
        QCOMPARE(pending.size(), std::size_t(2));
        QCOMPARE(pending[0].topic, QByteArray("t/b"));
        QVERIFY(pending[0].retain);
        QCOMPARE(pending[1].payload, QByteArray("3"));
        // Torn: the next record cut short; damaged: a byte of it changed.
        const QByteArray next = QueueJournal::QueuedRecord(4, "t/d", "4", false);
        pending = QueueJournal::Replay(records + next.left(next.size() - 3), &readable);
        QCOMPARE(readable, whole);
        QCOMPARE(pending.size(), std::size_t(2));
        QByteArray damaged = next;
        damaged[12] = 'X';
        pending = QueueJournal::Replay(records + damaged + QueueJournal::LeftRecord(2), &readable);
        QCOMPARE(readable, whole);
        QCOMPARE(pending.size(), std::size_t(2)); // nothing after the damage is trusted
    }

    // Discovery and the bridge's lists never crowd out a report: a copy still waiting is replaced,
    // and a full queue gives up a waiting Meta message first, or the new Meta message itself.
    void metaMessagesNeverCrowdOutReports() {
        const QString queue = m_dir.filePath(QStringLiteral("meta.queue"));
        mqtt::Client::Settings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = 1; // nothing listens: everything waits
        s.queueFile = queue;
        s.bound = 3;
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            const auto meta = mqtt::Client::Kind::Meta;
            p.publish("t/bridge/info", "1", true, meta);
            p.publish("t/tags/a", "a");
            p.publish("t/bridge/info", "2", true, meta); // replaces the first
            p.publish("t/tags/b", "b");
            p.publish("t/tags/c", "c");                  // full: the info gives way
            p.publish("t/bridge/tags", "x", true, meta); // full, no Meta waiting: dropped itself
            QCOMPARE(p.counts().replaced, std::uint64_t(1));
            QCOMPARE(p.counts().dropped, std::uint64_t(2));
            QCOMPARE(p.counts().waiting, std::uint64_t(3));
            p.finish(0);
        }
        QueueJournal j;
        std::vector<QueueJournal::Entry> pending;
        QString note;
        QString error;
        QVERIFY(j.open(queue, &pending, &note, &error));
        QByteArrayList topics;
        for (const QueueJournal::Entry& e : pending) topics << e.topic;
        QCOMPARE(topics, (QByteArrayList{"t/tags/a", "t/tags/b", "t/tags/c"}));
    }

    // What waits is in the queue file as it is queued: a publisher that ends without a word (its
    // process killed) leaves it there, and the next start sends it first; a torn tail is cut and
    // said; a queue file of the earlier form is read; a file that cannot be read is moved aside.
    void queueFileKeepsWhatWaits() {
        const QString queue = m_dir.filePath(QStringLiteral("gw.queue"));
        mqtt::Client::Settings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = 1; // nothing listens
        s.queueFile = queue;
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            for (int i = 0; i < 3; ++i) p.publish("quavi/gw/tags/x", QByteArray::number(i), i == 2);
            QVERIFY(p.finish(0)); // kept, not lost
        }
        QVERIFY(QFile::exists(queue));
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            QCOMPARE(p.counts().restored, 3u);
            QCOMPARE(p.counts().waiting, 3u);
            QVERIFY(p.finish(0));
        }
        // Grown far beyond what waits (records of messages long gone), it is written anew.
        {
            QueueJournal j;
            std::vector<QueueJournal::Entry> pending;
            QString note;
            QString error;
            QVERIFY(j.open(queue, &pending, &note, &error));
            const QByteArray big(64 * 1024, 'x');
            for (std::uint64_t id = 4; id < 4 + 1100 && !j.wantsRewrite(); ++id) {
                j.queued(id, "quavi/gw/tags/y", big, false);
                j.left(id);
                QVERIFY(j.flush(false, &error));
            }
            QVERIFY(j.wantsRewrite());
            QVERIFY(j.rewriteWith(pending, &error));
            QVERIFY(!j.wantsRewrite());
            QVERIFY(QFileInfo(queue).size() < 1024);
        }
        // Written as queued, before any clean end: the file a killed process leaves (a torn last
        // record cut off at the next start).
        {
            QueueJournal j;
            std::vector<QueueJournal::Entry> pending;
            QString note;
            QString error;
            QVERIFY(j.open(queue, &pending, &note, &error));
            QCOMPARE(pending.size(), std::size_t(3));
            j.queued(4, "quavi/gw/tags/y", "4", false);
            QVERIFY(j.flush(false, &error));
        }
        {
            QFile f(queue);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QueueJournal::QueuedRecord(5, "quavi/gw/tags/z", "5", false).left(10));
        }
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            QCOMPARE(p.counts().restored, 4u);
            p.publish("quavi/gw/tags/x", "new", false);
            QVERIFY(p.finish(0));
        }
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            QCOMPARE(p.counts().restored, 5u); // the four, and the one queued after them
            QVERIFY(p.finish(0));
        }
        // The earlier form, written whole at a clean stop.
        {
            QFile f(queue);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QDataStream out(&f);
            out << QByteArray("quavi-mqtt-queue 1") << quint64(2) << QByteArray("t/a") << QByteArray("1") << false
                << QByteArray("t/b") << QByteArray("2") << true;
        }
        {
            mqtt::Client p(s);
            QString error;
            QVERIFY(p.start(&error));
            QCOMPARE(p.counts().restored, 2u);
            QVERIFY(p.finish(0));
        }
        writeFile(m_dir, QStringLiteral("gw.queue"), "not a queue");
        mqtt::Client p(s);
        QString error;
        QVERIFY(p.start(&error));
        QCOMPARE(p.counts().restored, 0u);
        QVERIFY(QFile::exists(queue + QStringLiteral(".damaged")));
        p.finish(0);
    }
};

QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
