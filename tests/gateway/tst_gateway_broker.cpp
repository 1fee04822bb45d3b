// The gateway against a real mosquitto started here: TLS with a CA made by the test, users in a
// password file, anonymous clients refused; what a late subscriber sees; the will message after
// SIGKILL; the reasons told for a wrong CA, a wrong password and a bad file; the password in no
// process argument and no log line.
#include "support/journal_support.h"
#include "support/process_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const char* const kPassword = "gw-s3cret-word";

struct Gateway {
    QProcess process;
    QByteArray err;
    QTemporaryDir stateHome; // the presence it keeps, its own for each gateway of a test

    void start(const QString& conf, const QString& configHome, const QStringList& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome.path());
        env.remove(QStringLiteral("STATE_DIRECTORY"));
        for (const QString& e : environment) env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.start(cliProgram(), {"gateway", "--config", conf});
    }
    QByteArray stderrText() {
        err += process.readAllStandardError();
        return err;
    }
    // SIGINT, as systemd's stop would send SIGTERM: the gateway ends its cycle and says offline.
    int stop() {
        ::kill(pid_t(process.processId()), SIGINT);
        if (!process.waitForFinished(15000)) return -1;
        stderrText();
        return process.exitCode();
    }
};

QByteArray payloadOf(const QByteArrayList& messages, const QByteArray& topic) {
    for (const QByteArray& m : messages)
        if (m.startsWith(topic + ' ')) return m.mid(topic.size() + 1);
    return {};
}
// systemd's notification socket, played by the test: the datagrams the gateway sends.
struct NotifySocket {
    int fd = -1;
    QString path;
    explicit NotifySocket(const QString& file) : path(file) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        qstrncpy(a.sun_path, QFile::encodeName(path).constData(), sizeof a.sun_path);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~NotifySocket() { ::close(fd); }
    QByteArray received;
    QByteArray read() {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received += QByteArray(buffer, int(n)) + '|';
        return received;
    }
};
} // namespace

class TestGatewayBroker : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;
    QTemporaryDir m_dir;
    Broker m_broker;
    bool m_started = false;
    QString m_skip;

    QString writeConf(const QString& name, const QString& device, const QString& mqtt,
                      const QString& readerExtra = QString()) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        const QString extra = readerExtra.isEmpty() ? QString() : readerExtra + u'\n';
        f.write(QStringLiteral("[reader]\ndevice=%1\nname=hall-b\n%3[mqtt]\n%2\n[tags]\noffline_after=60\n")
                    .arg(device, mqtt, extra)
                    .toUtf8());
        return path;
    }
    QString goodMqtt() const {
        return QStringLiteral("host=127.0.0.1\nport=%1\nusername=gw\npassword_file=%2\ntls_ca=%3\nkeepalive=10")
            .arg(m_broker.port())
            .arg(m_dir.filePath(QStringLiteral("gw.password")), m_broker.caFile());
    }

private slots:
    void initTestCase() {
        QFile password(m_dir.filePath(QStringLiteral("gw.password")));
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write(QByteArray(kPassword) + '\n');
        password.close();
        QString failure;
        m_started = m_broker.start(true,
                                   {{QStringLiteral("gw"), QString::fromLatin1(kPassword)},
                                    {QStringLiteral("viewer"), QStringLiteral("viewer-pw")}},
                                   &m_skip, &failure);
        if (!m_started && m_skip.isEmpty()) QFAIL(qPrintable(failure));
    }

    void init() {
        if (!m_started) QSKIP(qPrintable(m_skip));
    }

    // A gateway on a TLS broker with users: a subscriber that connects later sees the bridge
    // online, every tag's state and availability and the discovery; a clean stop says offline.
    void lateSubscriberSeesTheRetainedState() {
        // The broker refuses anonymous clients.
        QProcess anonymous;
        anonymous.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                        m_broker.clientArgs() + QStringList{"-t", "x", "-m", "x"});
        QVERIFY(anonymous.waitForFinished(10000));
        QVERIFY(anonymous.exitCode() != 0);

        Sim sim;
        QVERIFY(sim.start({"--tags", "4", "--kinds", "standard,kind2"}, m_config.path()));
        Gateway gw;
        gw.start(writeConf(QStringLiteral("hall-b.conf"), sim.device(), goodMqtt()), m_config.path());
        QVERIFY(gw.process.waitForStarted());
        // The password is in no argument of the process.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(gw.process.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        QVERIFY(!cmdline.readAll().contains(kPassword));

        QByteArrayList retained;
        QVERIFY2(waitFor(
                     [&] {
                         retained = retainedMessages(m_broker, QStringLiteral("#"), QStringLiteral("viewer"),
                                                     QStringLiteral("viewer-pw"));
                         return retained.size() >= 4 + 4 + 2 &&
                                !payloadOf(retained, "quavi/hall-b/bridge/info").isEmpty();
                     },
                     20000),
                 gw.stderrText().constData());
        QCOMPARE(payloadOf(retained, "quavi/hall-b/bridge/state"), QByteArray("online"));
        const QJsonObject state =
            QJsonDocument::fromJson(payloadOf(retained, "quavi/hall-b/tags/0000000010000002")).object();
        QCOMPARE(state["uid"].toString(), QStringLiteral("0000000010000002"));
        QVERIFY(state["humidity"].isDouble());
        QVERIFY(state["rssi"].isDouble());
        QCOMPARE(state["gateway"].toString(), QStringLiteral("hall-b"));
        QCOMPARE(payloadOf(retained, "quavi/hall-b/tags/0000000010000001/availability"), QByteArray("online"));
        QVERIFY(!payloadOf(retained, "homeassistant/sensor/quavi_hall-b/0000000010000002_humidity/config").isEmpty());
        QVERIFY(!payloadOf(retained, "homeassistant/binary_sensor/quavi_hall-b/bridge/config").isEmpty());
        const QJsonObject info = QJsonDocument::fromJson(payloadOf(retained, "quavi/hall-b/bridge/info")).object();
        QCOMPARE(info["device"].toString(), sim.device());

        // Home Assistant restarted: its "online" brings the discovery again.
        QProcess live;
        live.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                   m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                       QStringList{"-t", "homeassistant/+/quavi_hall-b/#", "-v", "-R"});
        QVERIFY(live.waitForStarted());
        QTest::qWait(500);
        QProcess pub;
        pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                  m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                      QStringList{"-t", "homeassistant/status", "-m", "online"});
        QVERIFY(pub.waitForFinished(10000) && pub.exitCode() == 0);
        QByteArray again;
        QVERIFY2(waitFor(
                     [&] {
                         again += live.readAllStandardOutput();
                         return again.contains("homeassistant/binary_sensor/quavi_hall-b/bridge/config") &&
                                again.contains("0000000010000002_humidity/config");
                     },
                     10000),
                 again.constData());
        live.terminate();
        live.waitForFinished();

        QCOMPARE(gw.stop(), 0);
        QCOMPARE(payloadOf(retainedMessages(m_broker, QStringLiteral("quavi/hall-b/bridge/state"),
                                            QStringLiteral("viewer"), QStringLiteral("viewer-pw")),
                           "quavi/hall-b/bridge/state"),
                 QByteArray("offline"));
        // The password is in no log line.
        QVERIFY(!gw.err.contains(kPassword));
        QVERIFY2(gw.err.contains("connected (TLS)"), gw.err.constData());
    }

    // A gateway killed outright: the broker publishes its will, the bridge is offline.
    void willAfterSigkill() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        // As a service: ready once reading, then alive twice a watchdog period.
        NotifySocket notify(m_dir.filePath(QStringLiteral("notify")));
        Gateway gw;
        gw.start(writeConf(QStringLiteral("kill.conf"), sim.device(), goodMqtt()), m_config.path(),
                 {QStringLiteral("NOTIFY_SOCKET=") + notify.path, QStringLiteral("WATCHDOG_USEC=1000000")});
        const auto bridgeState = [&] {
            return payloadOf(retainedMessages(m_broker, QStringLiteral("quavi/hall-b/bridge/state"),
                                              QStringLiteral("viewer"), QStringLiteral("viewer-pw")),
                             "quavi/hall-b/bridge/state");
        };
        QVERIFY2(waitFor([&] { return gw.stderrText().contains("connected"); }, 15000), gw.err.constData());
        QVERIFY(waitFor([&] { return bridgeState() == "online"; }, 10000));
        QVERIFY2(waitFor([&] { return notify.read().count("WATCHDOG=1") >= 3; }, 5000), notify.received.constData());
        QVERIFY(notify.received.startsWith("READY=1\nSTATUS=reading "));
        gw.process.kill();
        gw.process.waitForFinished();
        QVERIFY(waitFor([&] { return bridgeState() == "offline"; }, 10000));
    }

    // A gateway killed while its broker is away (SIGKILL: no clean stop) loses at most what the
    // last 200 ms queued: its queue file holds every report's state message but those of the last
    // moments, and the next start sends them first.
    void aKillLosesAtMostTheLastMoments() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "6"}, m_config.path()));
        const QString queue = m_dir.filePath(QStringLiteral("killed.queue"));
        const QString log = m_dir.filePath(QStringLiteral("killed.log"));
        QFile::remove(queue);
        QFile::remove(log);
        Gateway gw;
        const QString conf =
            writeConf(QStringLiteral("killed.conf"), sim.device(),
                      QStringLiteral("host=127.0.0.1\nport=%1\nqueue_file=%2").arg(freePort()).arg(queue),
                      QStringLiteral("log=%1").arg(log));
        // Every report's state goes out (no interval): each is a message to keep.
        QFile file(conf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll().replace("offline_after=60", "offline_after=60\npublish_interval=0");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        gw.start(conf, m_config.path());
        QVERIFY(gw.process.waitForStarted());
        QVERIFY2(waitFor([&] { return QFileInfo(log).size() > 100 * 130; }, 20000), gw.stderrText().constData());
        ::kill(pid_t(gw.process.processId()), SIGKILL);
        QVERIFY(gw.process.waitForFinished(5000));
        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const int reports = int(logFile.readAll().count("\r\n"));
        QFile journal(queue);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const int states = TagStatesInJournal(journal.readAll(), "quavi/hall-b/tags/");
        // About 40 reports a second: 200 ms are 8 of them.
        QVERIFY2(states >= reports - 10 && states <= reports,
                 qPrintable(QStringLiteral("%1 reports logged, %2 states kept").arg(reports).arg(states)));
    }

    // What goes wrong is told with its reason, once, while the gateway retries.
    void reasonsAreTold_data() {
        QTest::addColumn<QString>("mqtt");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<QString>("host");
        QTest::newRow("wrong password") << QStringLiteral("password_file=%1/wrong.password")
                                        << QByteArray("refused the connection") << QStringLiteral("127.0.0.1");
        QTest::newRow("no user") << QString() << QByteArray("refused the connection") << QStringLiteral("127.0.0.1");
        // A certificate that is not accepted: which of its faults, not only "verify failed".
        QTest::newRow("wrong CA") << QStringLiteral("password_file=%1/gw.password\nCA")
                                  << QByteArray("A TLS error occurred: the broker's certificate was not signed "
                                                "by an authority in ")
                                  << QStringLiteral("127.0.0.1");
        QTest::newRow("TLS port closed") << QStringLiteral("CLOSED") << QByteArray("127.0.0.1:1: cannot connect: ")
                                         << QStringLiteral("127.0.0.1");
        // "127.1" reaches the broker's 127.0.0.1, a name its certificate does not hold.
        QTest::newRow("wrong host") << QStringLiteral("password_file=%1/gw.password")
                                    << QByteArray("the broker's certificate is not for the host \"127.1\": it names "
                                                  "localhost, 127.0.0.1, 127.0.0.1")
                                    << QStringLiteral("127.1");
    }
    void reasonsAreTold() {
        QFETCH(QString, mqtt);
        int port = m_broker.port();
        if (mqtt == QStringLiteral("CLOSED")) {
            // Nothing listens on port 1: a TLS connection refused is said at once, not as a
            // broker that does not answer.
            mqtt = QStringLiteral("password_file=%1/gw.password");
            port = 1;
        }
        QFETCH(QByteArray, reason);
        QFETCH(QString, host);
        QFile wrong(m_dir.filePath(QStringLiteral("wrong.password")));
        QVERIFY(wrong.open(QIODevice::WriteOnly));
        wrong.write("not-the-password\n");
        wrong.close();
        QString ca = m_broker.caFile();
        if (mqtt.endsWith(QStringLiteral("\nCA"))) {
            // A CA of its own, which did not sign the broker's certificate.
            mqtt.chop(3);
            ca = m_dir.filePath(QStringLiteral("other-ca.crt"));
            QProcess openssl;
            openssl.start(QStandardPaths::findExecutable(QStringLiteral("openssl")),
                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir.filePath("other-ca.key"),
                           "-out", ca, "-days", "2", "-subj", "/CN=Other CA"});
            QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        }
        const QString credentials =
            mqtt.isEmpty() ? QString() : QStringLiteral("username=gw\n") + mqtt.arg(m_dir.path());
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        Gateway gw;
        gw.start(writeConf(QStringLiteral("reason.conf"), sim.device(),
                           QStringLiteral("host=%4\nport=%1\ntls_ca=%2\n%3").arg(port).arg(ca, credentials, host)),
                 m_config.path());
        QVERIFY2(waitFor([&] { return gw.stderrText().contains(reason); }, 15000), gw.err.constData());
        // Retried with back-off (0.5 s, 1 s, 2 s ...), told once.
        QTest::qWait(2500);
        gw.stop();
        QCOMPARE(gw.err.count(reason), 1);
        QVERIFY(!gw.err.contains(kPassword));
    }

    // With commands on, a set on a tag's topic runs the tag exchange; the outcome comes back.
    void tagCommandOverMqtt() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        Gateway gw;
        const QString logFile = m_dir.filePath(QStringLiteral("commands.log"));
        gw.start(writeConf(QStringLiteral("commands.conf"), sim.device(),
                           goodMqtt() + QStringLiteral("\ncommands=true"), QStringLiteral("log=") + logFile),
                 m_config.path());
        QVERIFY2(waitFor([&] { return gw.stderrText().contains("connected"); }, 15000), gw.err.constData());
        QProcess results;
        results.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                      m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                          QStringList{"-t", "quavi/hall-b/tags/+/result", "-v"});
        QVERIFY(results.waitForStarted());
        QTest::qWait(1000); // the tags heard, the subscription made
        const auto publish = [&](const QString& tag, const QByteArray& payload) {
            QProcess pub;
            pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                      m_broker.clientArgs(QStringLiteral("gw"), QString::fromLatin1(kPassword)) +
                          QStringList{"-t", QStringLiteral("quavi/hall-b/tags/%1/set").arg(tag), "-m",
                                      QString::fromUtf8(payload)});
            return pub.waitForFinished(10000) && pub.exitCode() == 0;
        };
        QVERIFY(publish(QStringLiteral("0000000010000001"), R"({"receive-count": 12})"));
        QVERIFY(publish(QStringLiteral("0000000099999999"), R"({"receive-count": 12})"));
        QByteArray out;
        QVERIFY2(waitFor(
                     [&] {
                         out += results.readAllStandardOutput();
                         return out.count('\n') >= 2;
                     },
                     20000),
                 (out + gw.stderrText()).constData());
        results.terminate();
        results.waitForFinished();
        const QJsonObject done =
            QJsonDocument::fromJson(payloadOf(lines(out), "quavi/hall-b/tags/0000000010000001/result")).object();
        QVERIFY2(done["ok"].toBool(), out.constData());
        QCOMPARE(done["parameter"].toString(), QStringLiteral("receive-count"));
        const QJsonObject unknown =
            QJsonDocument::fromJson(payloadOf(lines(out), "quavi/hall-b/tags/0000000099999999/result")).object();
        QVERIFY(!unknown["ok"].toBool());
        QCOMPARE(unknown["status"].toString(), QStringLiteral("this gateway has not heard the tag"));
        // Reading goes on after a tag command: the log keeps growing.
        const auto logSize = [&] { return QFileInfo(logFile).size(); };
        const qint64 afterCommands = logSize();
        QVERIFY2(waitFor([&] { return logSize() > afterCommands + 200; }, 5000), gw.stderrText().constData());
        QCOMPARE(gw.stop(), 0);
    }

    // The reader away: presence and the bridge go on on their own clock. bridge/reader turns
    // "offline" (a Home Assistant entity), tags go offline after offline_after although no cycle
    // runs, bridge/info keeps its period with the port's state; the reader back, "online".
    void presenceWhileTheReaderIsAway() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2", "--vanish-after", "150", "--return-after", "9000"}, m_config.path()));
        Gateway gw;
        QProcess watch;
        watch.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                    m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                        QStringList{"-t", "quavi/hall-b/#", "-v"});
        QVERIFY(watch.waitForStarted());
        QTest::qWait(500);
        QFile conf(writeConf(QStringLiteral("away.conf"), sim.device(), goodMqtt()));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        const QByteArray text = conf.readAll().replace("offline_after=60", "offline_after=3");
        conf.close();
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(text);
        conf.close();
        gw.start(conf.fileName(), m_config.path());
        QElapsedTimer clock;
        clock.start();
        QList<std::pair<qint64, QByteArray>> seen; // arrival time, "topic payload"
        QByteArray pending;
        const auto collect = [&] {
            pending += watch.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                seen.append({clock.elapsed(), pending.left(end)});
                pending.remove(0, end + 1);
            }
        };
        const auto at = [&](const QByteArray& prefix) {
            for (const auto& [t, line] : seen)
                if (line.startsWith(prefix)) return t;
            return qint64(-1);
        };
        QVERIFY2(waitFor(
                     [&] {
                         collect();
                         return at("quavi/hall-b/bridge/reader offline") >= 0;
                     },
                     30000),
                 gw.stderrText().constData());
        const qint64 away = at("quavi/hall-b/bridge/reader offline");
        QVERIFY2(waitFor(
                     [&] {
                         collect();
                         for (const auto& [t, line] : seen)
                             if (t > away && line.startsWith("quavi/hall-b/bridge/reader online")) return true;
                         return false;
                     },
                     30000),
                 gw.stderrText().constData());
        gw.stop();
        watch.terminate();
        watch.waitForFinished();
        collect();
        qint64 back = -1;
        int infosWhileAway = 0;
        bool tagOffline = false;
        for (const auto& [t, line] : seen) {
            if (t > away && back < 0 && line.startsWith("quavi/hall-b/bridge/reader online")) back = t;
            if (t > away && back < 0 && line.startsWith("quavi/hall-b/bridge/info ")) {
                ++infosWhileAway;
                QVERIFY2(line.contains("\"port_connected\":false"), line.constData());
            }
            if (t > away && back < 0 && line.contains("/availability offline")) tagOffline = true;
        }
        QVERIFY2(back - away >= 7000, qPrintable(QString::number(back - away)));
        QVERIFY2(tagOffline, "no tag went offline while the reader was away");
        QVERIFY2(infosWhileAway >= 1, "bridge/info said nothing while the reader was away");
    }

    // A burst of commands never stalls the site: they wait in a bounded queue (beyond it, "busy"
    // at once), run one at a time with a second of reading between two, each result carries its
    // transaction, a tag that stays silent costs its own exchange only, and the watchdog is kicked
    // throughout (also during the silent tag's seconds of polling).
    void aBurstOfCommands() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "3", "--mute-tags", "0000000010000002"}, m_config.path()));
        Gateway gw;
        NotifySocket notify(m_dir.filePath(QStringLiteral("burst.notify")));
        const QString logFile = m_dir.filePath(QStringLiteral("burst.log"));
        gw.start(writeConf(QStringLiteral("burst.conf"), sim.device(), goodMqtt() + QStringLiteral("\ncommands=true"),
                           QStringLiteral("log=") + logFile),
                 m_config.path(),
                 {QStringLiteral("NOTIFY_SOCKET=") + notify.path, QStringLiteral("WATCHDOG_USEC=2000000")});
        QVERIFY2(waitFor([&] { return gw.stderrText().contains("connected"); }, 15000), gw.err.constData());
        QProcess results;
        results.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                      m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                          QStringList{"-t", "quavi/hall-b/tags/+/result", "-v"});
        QVERIFY(results.waitForStarted());
        QTest::qWait(1500); // the tags heard, the subscription made
        // 24 commands in one go (one client, one message a line): 22 to a tag that answers, 2 to the
        // silent one.
        QProcess pub;
        pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                  m_broker.clientArgs(QStringLiteral("gw"), QString::fromLatin1(kPassword)) +
                      QStringList{"-t", "quavi/hall-b/tags/0000000010000001/set", "-l"});
        QVERIFY(pub.waitForStarted());
        for (int i = 1; i <= 22; ++i)
            pub.write(QStringLiteral("{\"receive-count\": 12, \"transaction\": \"t%1\"}\n").arg(i).toUtf8());
        pub.closeWriteChannel();
        QVERIFY(pub.waitForFinished(10000));
        QProcess silent;
        silent.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                     m_broker.clientArgs(QStringLiteral("gw"), QString::fromLatin1(kPassword)) +
                         QStringList{"-t", "quavi/hall-b/tags/0000000010000002/set", "-l"});
        QVERIFY(silent.waitForStarted());
        silent.write("{\"receive-count\": 12, \"transaction\": 901}\n{\"receive-count\": 12, \"transaction\": 902}\n");
        silent.closeWriteChannel();
        QVERIFY(silent.waitForFinished(10000));

        QByteArray out;
        QList<qint64> kicks;
        QElapsedTimer clock;
        clock.start();
        int seenKicks = 0;
        QVERIFY2(waitFor(
                     [&] {
                         out += results.readAllStandardOutput();
                         const int n = int(notify.read().count("WATCHDOG=1"));
                         for (; seenKicks < n; ++seenKicks) kicks << clock.elapsed();
                         return out.count('\n') >= 24;
                     },
                     90000),
                 (out + gw.stderrText()).constData());
        results.terminate();
        results.waitForFinished();
        int ok = 0;
        int busy = 0;
        QSet<QString> transactions;
        for (const QByteArray& line : lines(out)) {
            const QJsonObject r = QJsonDocument::fromJson(line.mid(line.indexOf(' ') + 1)).object();
            const QJsonValue t = r.value(QStringLiteral("transaction"));
            transactions << (t.isDouble() ? QString::number(t.toInt()) : t.toString());
            if (r["ok"].toBool()) ++ok;
            if (r["status"].toString().startsWith(QStringLiteral("busy"))) ++busy;
        }
        QCOMPARE(transactions.size(), 24); // every command answered once, with its transaction
        QVERIFY2(transactions.contains(QStringLiteral("901")) && transactions.contains(QStringLiteral("t22")),
                 out.constData());
        QVERIFY2(busy >= 1 && ok + busy >= 22, out.constData());
        // The watchdog: kicked every second or so throughout, never a period (2 s here) without,
        // also while the silent tag is polled for 3 s (the gaps are as the test samples them).
        qint64 longest = 0;
        for (int i = 1; i < kicks.size(); ++i) longest = std::max(longest, kicks[i] - kicks[i - 1]);
        QVERIFY2(kicks.size() > 5 && longest < 2000, qPrintable(QStringLiteral("longest gap %1 ms").arg(longest)));
        QCOMPARE(gw.stop(), 0);
    }

    // Two gateways with the same client id take each other's session over, again and again:
    // each says what is the likely cause, once.
    void clientIdClashIsNamed() {
        Sim a;
        Sim b;
        QVERIFY(a.start({"--tags", "2"}, m_config.path()));
        QVERIFY(b.start({"--tags", "2"}, m_config.path()));
        Gateway first;
        Gateway second;
        first.start(writeConf(QStringLiteral("a.conf"), a.device(), goodMqtt() + QStringLiteral("\nclient_id=twin")),
                    m_config.path());
        second.start(writeConf(QStringLiteral("b.conf"), b.device(), goodMqtt() + QStringLiteral("\nclient_id=twin")),
                     m_config.path());
        const QByteArray said = "another client probably uses the client id \"twin\"";
        QVERIFY2(
            waitFor([&] { return first.stderrText().contains(said) || second.stderrText().contains(said); }, 20000),
            (first.err + second.err).constData());
        QTest::qWait(2000);
        first.stop();
        second.stop();
        QVERIFY(first.err.count(said) <= 1 && second.err.count(said) <= 1);
    }

    // A restart keeps presence: the state kept at the stop (in the state folder) is taken at the
    // next start, so tags still there are not said to have appeared again, and seq goes on.
    void aRestartKeepsPresence() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        const QString conf = writeConf(QStringLiteral("restart.conf"), sim.device(), goodMqtt());
        QTemporaryDir stateHome;
        const QStringList env{QStringLiteral("XDG_STATE_HOME=") + stateHome.path()};
        Gateway first;
        first.start(conf, m_config.path(), env);
        QVERIFY2(waitFor([&] { return first.stderrText().contains("connected"); }, 15000), first.err.constData());
        QTest::qWait(2000);
        QCOMPARE(first.stop(), 0);
        QFile kept(stateHome.filePath(QStringLiteral("quavi/hall-b/state.json")));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(kept.readAll()).object();
        QCOMPARE(saved["tags"].toObject().size(), 2);
        const double seq = saved["seq"].toDouble();
        QVERIFY(seq > 0);

        QProcess events;
        events.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                     m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                         QStringList{"-R", "-t", "quavi/hall-b/events", "-t", "quavi/hall-b/tags/+", "-v"});
        QVERIFY(events.waitForStarted());
        QTest::qWait(500);
        Gateway second;
        second.start(conf, m_config.path(), env);
        QByteArray out;
        QVERIFY2(waitFor(
                     [&] {
                         out += events.readAllStandardOutput();
                         return out.count("quavi/hall-b/tags/00000000100000") >= 4;
                     },
                     15000),
                 (out + second.stderrText()).constData());
        QCOMPARE(second.stop(), 0);
        events.terminate();
        events.waitForFinished();
        out += events.readAllStandardOutput();
        QVERIFY2(!out.contains("\"appeared\""), out.constData());
        // Every message of the second run numbered after the first run's (retained ones left out).
        for (const QByteArray& line : lines(out))
            QVERIFY2(QJsonDocument::fromJson(line.mid(line.indexOf(' ') + 1)).object()["seq"].toDouble() > seq,
                     line.constData());
    }

    // A broker that refuses messages (its ACL, its max_packet_size) wedges nothing: each kind of
    // refusal is said once with its topic and a hint, counted in bridge/info, and what the broker
    // takes goes on. Under MQTT 5 the broker says so; under 3.1.1 it closes the connection for a
    // packet too large, and a message it closed the connection for three times is given up.
    void refusedMessagesWedgeNothing_data() {
        QTest::addColumn<QString>("protocol");
        QTest::newRow("MQTT 5") << QStringLiteral("5");
        QTest::newRow("MQTT 3.1.1") << QStringLiteral("3.1.1");
    }
    void refusedMessagesWedgeNothing() {
        QFETCH(QString, protocol);
        const bool v5 = protocol == QStringLiteral("5");
        Broker strict;
        QString skip;
        QString failure;
        // The gateway may not write its tags' states; nothing larger than 700 bytes.
        const QByteArray acl = "user gw\n"
                               "topic write quavi/hall-b/bridge/#\n"
                               "topic write quavi/hall-b/events\n"
                               "topic write quavi/hall-b/tags/+/availability\n"
                               "topic write homeassistant/#\n"
                               "topic read homeassistant/status\n"
                               "user viewer\n"
                               "topic read #\n";
        QDir().mkpath(m_dir.filePath(QStringLiteral("strict")));
        QFile aclFile(m_dir.filePath(QStringLiteral("strict/acl")));
        QVERIFY(aclFile.open(QIODevice::WriteOnly));
        aclFile.write(acl);
        aclFile.close();
        if (!strict.start(false,
                          {{QStringLiteral("gw"), QString::fromLatin1(kPassword)},
                           {QStringLiteral("viewer"), QStringLiteral("viewer-pw")}},
                          &skip, &failure,
                          QStringLiteral("acl_file %1\nmax_packet_size 700\n").arg(aclFile.fileName()).toUtf8()))
            QFAIL(qPrintable(skip + failure));
        Sim sim;
        QVERIFY(sim.start({"--tags", "8"}, m_config.path()));
        QProcess viewer;
        viewer.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                     strict.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                         QStringList{"-t", "quavi/hall-b/#", "-v"});
        QVERIFY(viewer.waitForStarted());
        Gateway gw;
        gw.start(writeConf(QStringLiteral("strict.conf"), sim.device(),
                           QStringLiteral("host=127.0.0.1\nport=%1\nusername=gw\npassword_file=%2\nkeepalive=10\n"
                                          "protocol=%3")
                               .arg(strict.port())
                               .arg(m_dir.filePath(QStringLiteral("gw.password")), protocol)),
                 m_config.path());
        // 3.1.1: each oversized message (the discovery of 8 tags, the tag list) costs three closes.
        const QByteArray tooLarge = v5 ? "larger than the broker takes" : "closed the connection each time it was sent";
        QVERIFY2(waitFor([&] { return gw.stderrText().contains(tooLarge); }, v5 ? 10000 : 40000), gw.err.constData());
        if (v5) {
            // The ACL's refusal, said with the topic and where to look.
            QVERIFY2(waitFor([&] { return gw.stderrText().contains("the broker refused it: Not authorized"); }, 10000),
                     gw.err.constData());
            QVERIFY(gw.err.contains("a message on quavi/hall-b/tags/00000000100000"));
            QVERIFY(gw.err.contains("does the broker's ACL let this user write it?"));
        }
        // Delivery goes on: bridge/info keeps coming, with the refusals counted.
        QByteArray seen;
        QVERIFY2(waitFor(
                     [&] {
                         seen += viewer.readAllStandardOutput();
                         for (const QByteArray& line : lines(seen))
                             if (line.startsWith("quavi/hall-b/bridge/info ") &&
                                 QJsonDocument::fromJson(line.mid(25)).object()["refused"].toDouble() > 0)
                                 return true;
                         return false;
                     },
                     20000),
                 (seen + gw.stderrText()).constData());
        const int availabilityBefore = int(seen.count("/availability online"));
        QVERIFY(availabilityBefore > 0);
        if (!v5) {
            // Under 3.1.1 a later message as large (the tag list, republished) is refused without
            // being sent: two bridge/info with the refusals grown and no connection made between.
            const auto refusedWithoutAClose = [&] {
                seen += viewer.readAllStandardOutput();
                QList<std::pair<double, double>> infos; // refused, connects
                for (const QByteArray& line : lines(seen))
                    if (line.startsWith("quavi/hall-b/bridge/info ")) {
                        const QJsonObject info = QJsonDocument::fromJson(line.mid(25)).object();
                        infos.append({info["refused"].toDouble(), info["connects"].toDouble()});
                    }
                for (qsizetype i = 1; i < infos.size(); ++i)
                    if (infos[i - 1].first > 0 && infos[i].first > infos[i - 1].first &&
                        infos[i].second == infos[i - 1].second)
                        return true;
                return false;
            };
            QVERIFY2(waitFor(refusedWithoutAClose, 40000), (seen + gw.stderrText()).right(900).constData());
        }
        // Refused messages were said and counted when refused: they do not make the stop a failure
        // (a unit would end "failed" at every restart of a gateway whose broker refuses a topic).
        const int code = gw.stop();
        QVERIFY2(code == 0, gw.err.constData());
        QVERIFY2(gw.err.contains("refused"), gw.err.constData());
        // Each reason once.
        QCOMPARE(gw.err.count("the broker refused it: Not authorized"), v5 ? 1 : 0);
        QCOMPARE(gw.err.count(tooLarge), 1);
        viewer.terminate();
        viewer.waitForFinished();
    }

    // A persistent session: a command sent while the gateway is away waits at the broker and
    // runs when the gateway is back.
    void aCommandSentWhileAwayRuns() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        const QString conf = writeConf(QStringLiteral("away.conf"), sim.device(),
                                       goodMqtt() + QStringLiteral("\ncommands=true\nclient_id=quavi-away"));
        QTemporaryDir stateHome;
        const QStringList env{QStringLiteral("XDG_STATE_HOME=") + stateHome.path()};
        Gateway first;
        first.start(conf, m_config.path(), env);
        QVERIFY2(waitFor([&] { return first.stderrText().contains("connected"); }, 15000), first.err.constData());
        QTest::qWait(1500); // the tags heard
        QCOMPARE(first.stop(), 0);
        QProcess results;
        results.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                      m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                          QStringList{"-t", "quavi/hall-b/tags/+/result", "-v"});
        QVERIFY(results.waitForStarted());
        QTest::qWait(500);
        QProcess pub;
        pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                  m_broker.clientArgs(QStringLiteral("gw"), QString::fromLatin1(kPassword)) +
                      QStringList{"-q", "1", "-t", "quavi/hall-b/tags/0000000010000001/set", "-m",
                                  R"({"receive-count": 12, "transaction": "while-away"})"});
        QVERIFY(pub.waitForFinished(10000) && pub.exitCode() == 0);
        Gateway second;
        second.start(conf, m_config.path(), env);
        QByteArray out;
        QVERIFY2(waitFor(
                     [&] {
                         out += results.readAllStandardOutput();
                         return out.contains("while-away");
                     },
                     20000),
                 (out + second.stderrText()).constData());
        QVERIFY2(QJsonDocument::fromJson(payloadOf(lines(out), "quavi/hall-b/tags/0000000010000001/result"))
                     .object()["ok"]
                     .toBool(),
                 out.constData());
        QCOMPARE(second.stop(), 0);
        results.terminate();
        results.waitForFinished();
    }

    // Home Assistant's "online", thirty times in a burst: the discovery goes once more, not thirty
    // times. A removal request clears the tag's retained state, availability and discovery.
    void homeAssistantBurstAndRemoval() {
        Sim sim;
        QVERIFY(sim.start({"--tags", "2"}, m_config.path()));
        Gateway gw;
        gw.start(writeConf(QStringLiteral("ha.conf"), sim.device(), goodMqtt()), m_config.path());
        QVERIFY2(waitFor([&] { return gw.stderrText().contains("connected"); }, 15000), gw.err.constData());
        QTest::qWait(1500);
        QProcess watch;
        // Topic and payload length: a cleared retained message has none.
        watch.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")),
                    m_broker.clientArgs(QStringLiteral("viewer"), QStringLiteral("viewer-pw")) +
                        QStringList{"-t", "homeassistant/+/quavi_hall-b/#", "-t",
                                    "quavi/hall-b/tags/0000000010000001/#", "-t", "quavi/hall-b/tags/0000000010000001",
                                    "-t", "quavi/hall-b/bridge/response/#", "-F", "%t %l %p"});
        QVERIFY(watch.waitForStarted());
        QByteArray out;
        const QByteArray bridgeConfig = "homeassistant/binary_sensor/quavi_hall-b/bridge/config ";
        QVERIFY(waitFor(
            [&] {
                out += watch.readAllStandardOutput();
                return out.contains(bridgeConfig);
            },
            10000));
        const auto publish = [&](const QString& topic, const QByteArray& payload, int times) {
            QProcess pub;
            pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
                      m_broker.clientArgs(QStringLiteral("gw"), QString::fromLatin1(kPassword)) +
                          QStringList{"-t", topic, "-l"});
            if (!pub.waitForStarted()) return false;
            for (int i = 0; i < times; ++i) pub.write(payload + '\n');
            pub.closeWriteChannel();
            return pub.waitForFinished(10000) && pub.exitCode() == 0;
        };
        out.clear();
        QVERIFY(publish(QStringLiteral("homeassistant/status"), "online", 30));
        QTest::qWait(4000);
        out += watch.readAllStandardOutput();
        QCOMPARE(out.count(bridgeConfig), 1);

        out.clear();
        QVERIFY(publish(QStringLiteral("quavi/hall-b/bridge/request/tag/remove"),
                        R"({"uid": "0000000010000001", "transaction": 7})", 1));
        QVERIFY2(waitFor(
                     [&] {
                         out += watch.readAllStandardOutput();
                         return out.contains("quavi/hall-b/bridge/response/tag/remove");
                     },
                     10000),
                 (out + gw.stderrText()).constData());
        QTest::qWait(300);
        out += watch.readAllStandardOutput();
        QJsonObject response;
        for (const QByteArray& line : lines(out))
            if (line.startsWith("quavi/hall-b/bridge/response/tag/remove "))
                response = QJsonDocument::fromJson(line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1)).object();
        QVERIFY2(response["ok"].toBool() && response["transaction"].toInt() == 7, out.constData());
        // Cleared: empty retained messages for the state, the availability and each entity.
        for (const QByteArray& cleared :
             {QByteArray("quavi/hall-b/tags/0000000010000001 0 "),
              QByteArray("quavi/hall-b/tags/0000000010000001/availability 0 "),
              QByteArray("homeassistant/sensor/quavi_hall-b/0000000010000001_rssi/config 0 ")})
            QVERIFY2(out.contains(cleared), (cleared + " missing in:\n" + out).constData());
        watch.terminate();
        watch.waitForFinished();
        QCOMPARE(gw.stop(), 0);
    }

    // A file that cannot be used: exit 2 with the line and the reason, before anything opens.
    void badFileIsRefused() {
        const QString conf = writeConf(QStringLiteral("bad.conf"), QStringLiteral("/dev/null"),
                                       QStringLiteral("host=localhost\nretain=yes"));
        const Run r = cli({"gateway", "--config", conf}, m_config.path());
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains((conf + QStringLiteral(":6: unknown key \"retain\" in [mqtt]")).toUtf8()),
                 r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestGatewayBroker)
#include "tst_gateway_broker.moc"
