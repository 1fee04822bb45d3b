// A whole site, as it runs: a mosquitto broker with TLS and users, three simulated readers whose
// tags walk from reader to reader, three gateways (quavi-cli gateway) and quavi-site with its
// history in SQLite and its questions behind a login. A walking tag's visits and events are
// checked against the walk; a gateway killed is said offline without its tags leaving; the
// same questions are answered from a shell; a wrong login is refused.
#include "sim/site_walk.h"
#include "support/crypt_support.h"
#include "support/line_support.h"
#include "support/process_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <crypt.h>
#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {
constexpr int kLegSeconds = 6;

struct Reply {
    int status = 0;
    QByteArray body;
};
} // namespace

class TestSiteEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    Broker m_broker;
    std::vector<std::unique_ptr<Sim>> m_sims;
    std::vector<std::unique_ptr<QProcess>> m_gateways;
    QProcess m_site;
    int m_http = 0;
    QNetworkAccessManager m_net;
    QString m_siteConf;

    Reply get(const QString& path, const QString& user = QStringLiteral("ana"),
              const QString& password = QStringLiteral("walk-1")) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_http).arg(path)));
        if (!user.isEmpty())
            request.setRawHeader("Authorization", "Basic " + (user + u':' + password).toUtf8().toBase64());
        QNetworkReply* reply = m_net.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        reply->deleteLater();
        return r;
    }
    QJsonArray getArray(const QString& path) { return QJsonDocument::fromJson(get(path).body).array(); }

    void startGateway(int i) {
        const QString conf = writeFile(m_dir.filePath(QStringLiteral("reader%1.conf").arg(i)),
                                       QStringLiteral("[reader]\ndevice=%1\nname=reader%2\n"
                                                      "[mqtt]\nhost=localhost\nport=%3\ntls_ca=%4\nusername=gw\n"
                                                      "password_file=%5\n"
                                                      "[tags]\npublish_interval=1\noffline_after=10\nstate_dir=%6\n"
                                                      "[homeassistant]\ndiscovery=false\n")
                                           .arg(m_sims[std::size_t(i)]->device())
                                           .arg(i)
                                           .arg(m_broker.port())
                                           .arg(m_broker.caFile(), m_dir.filePath(QStringLiteral("gw.pw")),
                                                m_dir.filePath(QStringLiteral("state%1").arg(i)))
                                           .toUtf8());
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(cliProgram(), {QStringLiteral("gateway"), QStringLiteral("--config"), conf});
        QVERIFY(p->waitForStarted());
        m_gateways[std::size_t(i)] = std::move(p);
    }

private slots:
    void initTestCase() {
        QString skip;
        QString failure;
        if (!m_broker.start(true, {{"gw", "gw-pass"}, {"site", "site-pass"}}, &skip, &failure)) {
            if (!failure.isEmpty()) QFAIL(qPrintable(failure));
            QSKIP(qPrintable(skip));
        }
        writeFile(m_dir.filePath(QStringLiteral("gw.pw")), "gw-pass\n");
        writeFile(m_dir.filePath(QStringLiteral("site.pw")), "site-pass\n");
        m_gateways.resize(3);
        for (int i = 0; i < 3; ++i) {
            m_sims.push_back(std::make_unique<Sim>());
            QVERIFY(m_sims.back()->start({"--tags", "3", "--kinds", "standard", "--steady", "--walk",
                                          QStringLiteral("3:%1:%2").arg(i).arg(kLegSeconds), "--seed", "7"},
                                         m_dir.path()));
            startGateway(i);
        }
        const QByteArray hash = YescryptHash("walk-1");
        writeFile(m_dir.filePath(QStringLiteral("users")), "ana:" + hash + "\n");
        m_http = freePort();
        m_siteConf =
            writeFile(m_dir.filePath(QStringLiteral("site.conf")),
                      QStringLiteral("[mqtt]\nhost=localhost\nport=%1\ntls_ca=%2\nusername=site\npassword_file=%3\n"
                                     "[zones]\nreader0=Hall A\nreader1=Hall B\nreader2=Dock\n"
                                     "[presence]\nwindow=3\nfresh_after=3\ndwell=2\naway_after=30\n"
                                     "publish_interval=1\n"
                                     "[history]\nstate_dir=%4\n[http]\nlisten=127.0.0.1:%5\nusers=%6\n")
                          .arg(m_broker.port())
                          .arg(m_broker.caFile(), m_dir.filePath(QStringLiteral("site.pw")),
                               m_dir.filePath(QStringLiteral("site-state")))
                          .arg(m_http)
                          .arg(m_dir.filePath(QStringLiteral("users")))
                          .toUtf8());
        m_site.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_site.start(buildProgram("QUAVI_SITE", QStringLiteral("quavi-site")),
                     {QStringLiteral("run"), QStringLiteral("--config"), m_siteConf});
        QVERIFY(m_site.waitForStarted());
        QVERIFY(waitFor([&] { return get(QStringLiteral("/api/health")).status == 200; }, 10000));
    }

    // A login: none and a wrong one refused, the right one taken.
    void theQuestionsAskForALogin() {
        QCOMPARE(get(QStringLiteral("/api/tags"), QString()).status, 401);
        QCOMPARE(get(QStringLiteral("/api/tags"), QStringLiteral("ana"), QStringLiteral("walk-2")).status, 401);
        QCOMPARE(get(QStringLiteral("/api/tags"), QStringLiteral("eve"), QStringLiteral("walk-1")).status, 401);
        QCOMPARE(get(QStringLiteral("/api/tags")).status, 200);
    }

    // The tags walk: every tag's visits follow one another without a gap, each in a zone its
    // walk passed, with no more zone changes than the walk made.
    void aWalkingTagMovesFromZoneToZone() {
        const qint64 begin = QDateTime::currentMSecsSinceEpoch();
        const QString uid = QStringLiteral("0000000010000001");
        QJsonArray visits;
        QVERIFY(waitFor(
            [&] {
                visits = getArray(QStringLiteral("/api/tags/%1/visits").arg(uid));
                return visits.size() >= 4;
            },
            4 * kLegSeconds * 1000 + 20000));
        sim::SiteWalk::Options wo;
        wo.readers = 3;
        wo.legMs = kLegSeconds * 1000;
        const sim::SiteWalk walk(wo);
        const QStringList names = {"Hall A", "Hall B", "Dock"};
        int trueChanges = 0;
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        const qint64 first =
            QDateTime::fromString(visits.first().toObject().value("entered").toString(), Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        for (qint64 t = first; t < end; t += 100) trueChanges += walk.nearest(0, t) != walk.nearest(0, t + 100) ? 1 : 0;
        QVERIFY2(visits.size() - 1 <= trueChanges + 1,
                 qPrintable(QStringLiteral("%1 visits for %2 true changes").arg(visits.size()).arg(trueChanges)));
        for (int i = 0; i < visits.size(); ++i) {
            const QJsonObject v = visits[i].toObject();
            QVERIFY(names.contains(v.value("zone").toString()));
            if (i > 0) {
                QCOMPARE(visits[i - 1].toObject().value("left").toString(), v.value("entered").toString());
                QVERIFY(visits[i - 1].toObject().value("zone") != v.value("zone"));
            }
        }
        // Each visit's zone is one the walk had the tag in shortly before it was entered: a move is
        // decided after the margin, the dwell time, the smoothing window and the gateways' publish
        // interval (about 5 s here), never on a zone the tag did not reach.
        for (const QJsonValue& value : visits) {
            const QJsonObject v = value.toObject();
            const qint64 entered =
                QDateTime::fromString(v.value("entered").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
            if (entered < begin - 60000) continue;
            bool reached = false;
            for (qint64 t = entered - 8000; t <= entered; t += 100)
                reached = reached || names[walk.nearest(0, t)] == v.value("zone").toString();
            QVERIFY2(reached, qPrintable(v.value("zone").toString() + " entered at " + v.value("entered").toString()));
        }
        // The events say the same.
        const QJsonArray events = getArray(QStringLiteral("/api/events?kind=entered&since=%1").arg(first - 1));
        int entered = 0;
        for (const QJsonValue& e : events) entered += e.toObject().value("uid").toString() == uid ? 1 : 0;
        QCOMPARE(entered, visits.size());
        // The same question from a shell, on the same database while the service writes it.
        QProcess query;
        query.start(buildProgram("QUAVI_SITE", QStringLiteral("quavi-site")),
                    {QStringLiteral("query"), QStringLiteral("--config"), m_siteConf, QStringLiteral("visits"), uid,
                     QStringLiteral("--csv")});
        QVERIFY(query.waitForFinished(10000));
        QCOMPARE(query.exitCode(), 0);
        const QByteArray csv = query.readAllStandardOutput();
        QVERIFY2(csv.startsWith("uid,zone,entered,left,last_seen,best_rssi,reports\r\n" + uid.toLatin1() + ","),
                 csv.constData());
    }

    // A gateway killed: its will says it is offline, the site says so at once, and its tags do not
    // leave their zone for it.
    void aGatewayKilledIsOfflineAndItsTagsStay() {
        const qint64 killed = QDateTime::currentMSecsSinceEpoch();
        ::kill(pid_t(m_gateways[2]->processId()), SIGKILL);
        m_gateways[2]->waitForFinished(5000);
        QVERIFY(waitFor(
            [&] {
                for (const QJsonValue& g : QJsonDocument::fromJson(get(QStringLiteral("/api/health")).body)
                                               .object()
                                               .value("gateways")
                                               .toArray())
                    if (g.toObject().value("name") == "reader2") return !g.toObject().value("online").toBool();
                return false;
            },
            45000)); // the broker says the will after 1.5 keep-alive intervals
        // Written with the next batch.
        QJsonArray events;
        QVERIFY(waitFor(
            [&] {
                events = getArray(QStringLiteral("/api/events?kind=gateway_offline&since=%1").arg(killed - 1));
                return !events.isEmpty();
            },
            2000));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].toObject().value("gateway").toString(), QStringLiteral("reader2"));
        // No tag went away with it.
        QVERIFY(getArray(QStringLiteral("/api/events?kind=away&since=%1").arg(killed - 1)).isEmpty());
        startGateway(2);
        QVERIFY(waitFor(
            [&] {
                return !getArray(QStringLiteral("/api/events?kind=gateway_online&since=%1").arg(killed - 1)).isEmpty();
            },
            20000));
    }

    // A history that can never open (a folder that is not there, a FIFO SQLite would wait on, a
    // device, a folder) ends the start with the reason and exit 2, rather than waiting for ever
    // as for a server that is away.
    void aDatabaseThatCanNeverOpenEndsTheStart_data() {
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("said");
        QTest::newRow("a missing folder")
            << QStringLiteral("sqlite:/nonexistent/folder/site.db") << QStringLiteral("is not there");
        QTest::newRow("a FIFO") << QStringLiteral("sqlite:@FIFO@") << QStringLiteral("is not a file");
        QTest::newRow("a device") << QStringLiteral("sqlite:/dev/zero") << QStringLiteral("is not a file");
        QTest::newRow("a folder") << QStringLiteral("sqlite:/tmp") << QStringLiteral("is not a file");
    }
    void aDatabaseThatCanNeverOpenEndsTheStart() {
        QFETCH(QString, database);
        QFETCH(QString, said);
        const QString fifo = m_dir.filePath(QStringLiteral("history.fifo"));
        if (!QFileInfo::exists(fifo)) QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        database.replace(QStringLiteral("@FIFO@"), fifo);
        const QString conf = writeFile(m_dir.filePath(QStringLiteral("never.conf")),
                                       QStringLiteral("[mqtt]\nhost=localhost\nport=%1\ntls_ca=%2\nusername=site\n"
                                                      "password_file=%3\n[history]\ndatabase=%4\n[http]\nlisten=off\n")
                                           .arg(m_broker.port())
                                           .arg(m_broker.caFile(), m_dir.filePath(QStringLiteral("site.pw")), database)
                                           .toUtf8());
        QProcess site;
        site.start(buildProgram("QUAVI_SITE", QStringLiteral("quavi-site")),
                   {QStringLiteral("run"), QStringLiteral("--config"), conf});
        QVERIFY(site.waitForFinished(15000));
        QCOMPARE(site.exitCode(), 2);
        const QString err = QString::fromUtf8(site.readAllStandardError());
        QVERIFY2(err.contains(said), qPrintable(err));
    }

    void cleanupTestCase() {
        for (auto& g : m_gateways)
            if (g) {
                g->terminate();
                g->waitForFinished(10000);
            }
        if (m_site.state() == QProcess::Running) {
            m_site.terminate();
            QVERIFY(m_site.waitForFinished(15000));
            QCOMPARE(m_site.exitStatus(), QProcess::NormalExit);
            QCOMPARE(m_site.exitCode(), 0);
        }
        for (auto& s : m_sims) s->stop();
    }
};

QTEST_GUILESS_MAIN(TestSiteEndToEnd)
#include "tst_site_end_to_end.moc"
