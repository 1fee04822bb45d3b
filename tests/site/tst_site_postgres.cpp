// The history on a real PostgreSQL server, started by the test (Debian's postgresql, its own
// data folder and port, a password login): visits and events, a restart in the middle of a
// visit, the migration from the previous schema, retention, a wrong password, and a server that
// stops and comes back while the site writes (nothing lost within the bound).
#include "site/history.h"
#include "site/site_config.h"
#include "site/site_service.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

#include <unistd.h>

using namespace site;

namespace {
constexpr std::int64_t kStart = 1'800'000'000'000;
const QByteArray kPassword = "pg-s3cret";

QString iso(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}
QByteArray state(const QByteArray& uid, int rssi, std::int64_t atMs) {
    return QJsonDocument(QJsonObject{{"uid", QString::fromLatin1(uid)}, {"rssi", rssi}, {"time", iso(atMs)}})
        .toJson(QJsonDocument::Compact);
}

// Second i of tag T1 going back and forth between the halls every 20 s (heard by both, the
// nearer louder).
void walkStep(SiteService& s, int i) {
    const std::int64_t t = kStart + i * 1000;
    const bool inA = (i / 20) % 2 == 0;
    s.message("quavi/gw-a/tags/T1", state("T1", inA ? 210 : 140, t), t);
    s.message("quavi/gw-b/tags/T1", state("T1", inA ? 140 : 210, t + 300), t + 300);
    s.tick(t + 500);
}

// A PostgreSQL server of the test's own: initdb into a temporary folder, a free port on
// loopback, the superuser "quavi" with a password (SCRAM). As root it runs as the user postgres
// (the server refuses to run as root).
class PgServer {
public:
    bool start(QString* why) {
        const QStringList versions =
            QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (versions.isEmpty()) {
            *why = QStringLiteral("no PostgreSQL server in /usr/lib/postgresql (Debian's postgresql package)");
            return false;
        }
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(versions.last());
        // A root folder other users cannot enter (a chroot made in a private folder): the server
        // cannot run as postgres here.
        if (geteuid() == 0 &&
            QProcess::execute(QStringLiteral("runuser"),
                              {QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"),
                               QStringLiteral("test"), QStringLiteral("-x"), m_bin + QStringLiteral("initdb")}) != 0) {
            *why = QStringLiteral("the user postgres cannot reach %1 here").arg(m_bin);
            m_skip = true;
            return false;
        }
        m_root = QStringLiteral("/tmp/quavi-pg-%1").arg(getpid());
        QDir(m_root).removeRecursively();
        QDir().mkpath(m_root);
        QFile pw(m_root + QStringLiteral("/pw"));
        pw.open(QIODevice::WriteOnly);
        pw.write(kPassword + "\n");
        pw.close();
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres"), m_root});
        if (!run(m_bin + QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("quavi"), QStringLiteral("-A"),
                  QStringLiteral("scram-sha-256"), QStringLiteral("--pwfile"), m_root + QStringLiteral("/pw"),
                  QStringLiteral("--no-sync")},
                 why))
            return false;
        return up(why);
    }
    bool up(QString* why) {
        return run(m_bin + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-w"), QStringLiteral("-l"),
                    m_root + QStringLiteral("/log"), QStringLiteral("-o"),
                    QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(m_port).arg(m_root),
                    QStringLiteral("start")},
                   why);
    }
    bool down() {
        QString why;
        return run(m_bin + QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), data(), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("stop")},
                   &why);
    }
    ~PgServer() {
        if (!m_root.isEmpty()) {
            down();
            QDir(m_root).removeRecursively();
        }
    }
    QString url(const QString& db = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql://quavi@127.0.0.1:%1/%2").arg(m_port).arg(db);
    }
    // A fresh database for one case.
    QString database(const QString& name) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin-") + name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setUserName(QStringLiteral("quavi"));
        db.setPassword(QString::fromLatin1(kPassword));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE %1").arg(name));
        db.close();
        return url(name);
    }

private:
    QString data() const { return m_root + QStringLiteral("/data"); }
    bool run(const QString& program, QStringList args, QString* why) {
        QProcess p;
        if (geteuid() == 0) {
            args.prepend(program);
            args = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + args;
            p.start(QStringLiteral("runuser"), args);
        } else {
            p.start(program, args);
        }
        p.waitForFinished(60000);
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
        *why = QStringLiteral("%1: %2").arg(
            program, QString::fromLocal8Bit(p.readAllStandardError() + p.readAllStandardOutput()));
        return false;
    }
    QString m_bin;
    QString m_root;

public:
    bool m_skip = false; // the machine, not the program: the suite is skipped

private:
    int m_port = 0;
};

SiteConfig config() {
    SiteConfig c;
    c.presence.windowMs = 5000;
    c.presence.freshMs = 10000;
    c.presence.dwellMs = 3000;
    c.presence.awayMs = 30000;
    c.zones.insert("gw-a", "Hall A");
    c.zones.insert("gw-b", "Hall B");
    return c;
}
} // namespace

class TestSitePostgres : public QObject {
    Q_OBJECT
    PgServer m_pg;

    std::unique_ptr<History> open(const QString& name, std::size_t bound = 100000) {
        auto h = std::make_unique<History>(History::Options{m_pg.database(name), kPassword, 365, bound, {}});
        QString why;
        if (!h->open(&why)) qWarning() << why;
        return h;
    }

private slots:
    void initTestCase() {
        QString why;
        if (!m_pg.start(&why) && m_pg.m_skip) QSKIP(qPrintable(why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // A tag walks from Hall A to Hall B; the service restarts in the middle of the second visit
    // and goes on with it.
    void visitsAndARestartInTheMiddleOfAVisit() {
        std::unique_ptr<History> h = open("walk");
        QVERIFY(h->isPostgres());
        {
            SiteService s(config(), h.get());
            for (int i = 0; i < 20; ++i) {
                const std::int64_t t = kStart + i * 1000;
                s.message("quavi/gw-a/tags/T1", state("T1", i < 10 ? 210 : 140, t), t);
                s.message("quavi/gw-b/tags/T1", state("T1", i < 10 ? 150 : 220, t + 300), t + 300);
            }
            s.tick(kStart + 20000);
            QVERIFY2(h->flush(), qPrintable(h->lastError()));
        }
        SiteService again(config(), h.get());
        again.restore(kStart + 25000);
        QCOMPARE(again.tagNow("T1").value().zone, QStringLiteral("Hall B"));
        again.message("quavi/gw-b/tags/T1", state("T1", 220, kStart + 26000), kStart + 26000);
        again.tick(kStart + 27000);
        QVERIFY(h->flush());
        const QList<Visit> v = h->visits("T1", kStart - 1, kStart + 60000);
        QCOMPARE(v.size(), 2);
        QCOMPARE(v[0].zone, QStringLiteral("Hall A"));
        QCOMPARE(v[1].zone, QStringLiteral("Hall B"));
        QVERIFY(!v[1].leftMs);
        QCOMPARE(v[1].lastMs, kStart + 26000);
        QCOMPARE(h->events(kStart - 1, QStringLiteral("entered"), {}, 100).size(), 2);
    }

    void migrationFromThePreviousSchemaAndRetention() {
        const QString url = m_pg.database(QStringLiteral("old"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("v1"));
            const QUrl u(url);
            db.setHostName(u.host());
            db.setPort(u.port());
            db.setUserName(QStringLiteral("quavi"));
            db.setPassword(QString::fromLatin1(kPassword));
            db.setDatabaseName(QStringLiteral("old"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"CREATE TABLE schema_version (version INTEGER NOT NULL)", "INSERT INTO schema_version VALUES (1)",
                  "CREATE TABLE visits (id BIGSERIAL PRIMARY KEY, uid TEXT NOT NULL, zone TEXT NOT NULL, entered_ms "
                  "BIGINT NOT NULL, left_ms BIGINT, best_rssi INTEGER NOT NULL, reports BIGINT NOT NULL)",
                  "CREATE INDEX visits_uid ON visits (uid, entered_ms)",
                  "CREATE TABLE events (id BIGSERIAL PRIMARY KEY, at_ms BIGINT NOT NULL, kind TEXT NOT NULL, uid TEXT, "
                  "zone TEXT, gateway TEXT, detail TEXT)",
                  "CREATE INDEX events_at ON events (at_ms)",
                  "INSERT INTO visits (uid, zone, entered_ms, left_ms, best_rssi, reports) VALUES ('T1', 'Hall A', "
                  "1000, 5000, 200, 9)"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
        History h({url, kPassword, 1, 1000, {}});
        QString why;
        QVERIFY2(h.open(&why), qPrintable(why));
        QCOMPARE(h.schemaVersion(), History::kSchemaVersion);
        QCOMPARE(h.visits("T1", 0, 10000).value(0).lastMs, std::int64_t(5000));
        // A day's retention: the old visit goes.
        QCOMPARE(h.prune(10000 + 2 * 86400000LL), 1);
        QVERIFY(h.visits("T1", 0, 10000).isEmpty());
    }

    // The server itself refuses a tag in two places (a second open visit, overlapping visits), and
    // a history an earlier version left so is mended at open.
    void theServerRefusesATagInTwoPlaces() {
        const QString url = m_pg.database(QStringLiteral("damaged"));
        {
            std::unique_ptr<History> h = open("damaged");
            h->visitOpened({"T1", "Hall A", 1000, std::nullopt, 1000, 200, 1});
            h->visitOpened({"T1", "Hall B", 2000, std::nullopt, 2000, 200, 1});
            h->visitOpened({"T2", "Hall A", 1000, std::nullopt, 1000, 200, 1});
            h->visitUpdated({"T2", "Hall A", 1000, 5000, 4000, 200, 4});
            h->visitOpened({"T2", "Hall B", 3000, std::nullopt, 3000, 200, 1});
            h->visitOpened({"T2", "Hall B", 5000, std::nullopt, 5000, 200, 1});
            h->visitOpened({"T2", "Hall B", 5000, std::nullopt, 5000, 200, 1}); // the same again
            QVERIFY2(h->flush(), qPrintable(h->lastError()));
            QCOMPARE(h->refusedWrites(), std::uint64_t(2));
            QCOMPARE(h->openVisits().size(), 2);
        }
        {
            // As an earlier version left it: no rule, T1 in two places.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("v2"));
            const QUrl u(url);
            db.setHostName(u.host());
            db.setPort(u.port());
            db.setUserName(QStringLiteral("quavi"));
            db.setPassword(QString::fromLatin1(kPassword));
            db.setDatabaseName(QStringLiteral("damaged"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const char* sql :
                 {"DROP TRIGGER visits_no_overlap ON visits", "DROP FUNCTION quavi_visits_no_overlap()",
                  "DROP INDEX visits_one_open", "UPDATE schema_version SET version = 2",
                  "INSERT INTO visits (uid, zone, entered_ms, left_ms, last_ms, best_rssi, reports) VALUES "
                  "('T1', 'Dock', 7000, NULL, 9000, 200, 5)"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v2"));
        std::unique_ptr<History> h = open("damaged");
        QCOMPARE(h->schemaVersion(), History::kSchemaVersion);
        const QList<Visit> t1 = h->visits("T1", 0, 100000);
        QCOMPARE(t1.size(), 2);
        QCOMPARE(t1[0].leftMs.value_or(-1), std::int64_t(7000));
        QCOMPARE(h->openVisits().size(), 2);
        h->visitOpened({"T1", "Hall C", 9000, std::nullopt, 9000, 200, 1});
        QVERIFY(h->flush());
        QCOMPARE(h->refusedWrites(), std::uint64_t(1));
    }

    void aWrongPasswordIsSaid() {
        History h({m_pg.url(), "not-it", 365, 1000, {}});
        QString why;
        QVERIFY(!h.open(&why));
        QVERIFY2(why.contains(QStringLiteral("password authentication failed")), qPrintable(why));
    }

    // The server stops while the site writes: the writes wait (said once), nothing is lost, and
    // they are written when it is back.
    void aServerAwayIsWaitedFor() {
        std::unique_ptr<History> h = open("away");
        SiteService s(config(), h.get());
        QVERIFY(m_pg.down());
        for (int i = 0; i < 200; ++i) {
            walkStep(s, i);
            if (i % 50 == 49) QVERIFY(!h->flush());
        }
        QVERIFY(h->away());
        const std::size_t waiting = h->waiting();
        QVERIFY(waiting > 20);
        QString why;
        QVERIFY2(m_pg.up(&why), qPrintable(why));
        QVERIFY2(h->flush(), qPrintable(h->lastError()));
        QVERIFY(!h->away());
        QCOMPARE(h->waiting(), std::size_t(0));
        const QList<Visit> v = h->visits("T1", kStart - 1, kStart + 300000);
        QCOMPARE(v.size(), 10);
        for (int i = 1; i < v.size(); ++i) QCOMPARE(v[i].enteredMs, *v[i - 1].leftMs);
        QCOMPARE(h->events(kStart - 1, QStringLiteral("entered"), {}, 100).size(), 10);
        QCOMPARE(h->droppedWrites(), std::uint64_t(0));
    }

    // A server that takes its time (a table locked by someone else) holds no step of the service:
    // flushLater() hands the writes to the history's own thread and returns (the lock is held on
    // this thread, so a call that waited would never return); what comes meanwhile waits behind
    // the batch out and goes in after it, in order, once the lock is let go.
    void aSlowServerHoldsNothing() {
        std::unique_ptr<History> h = open("slow");
        SiteService s(config(), h.get());
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("locker"));
        {
            const QUrl url(m_pg.database(QStringLiteral("slow")));
            locker.setHostName(url.host());
            locker.setPort(url.port());
            locker.setUserName(url.userName());
            locker.setPassword(QString::fromLatin1(kPassword));
            locker.setDatabaseName(url.path().mid(1));
            QVERIFY(locker.open());
            QVERIFY(locker.transaction());
            QSqlQuery lock(locker);
            QVERIFY(lock.exec(QStringLiteral("LOCK TABLE visits, events IN ACCESS EXCLUSIVE MODE")));
        }
        for (int i = 0; i < 120; ++i) {
            walkStep(s, i);
            h->flushLater();
        }
        QVERIFY(h->waiting() > 10);
        QCOMPARE(s.tagNow("T1")->zone, QStringLiteral("Hall B"));
        QVERIFY(locker.rollback());
        locker.close();
        QVERIFY2(h->flush(), qPrintable(h->lastError()));
        QCOMPARE(h->waiting(), std::size_t(0));
        const QList<Visit> v = h->visits("T1", kStart - 1, kStart + 200000);
        QCOMPARE(v.size(), 6);
        for (int i = 1; i < v.size(); ++i) QCOMPARE(v[i].enteredMs, *v[i - 1].leftMs);
        QCOMPARE(h->events(kStart - 1, QStringLiteral("entered"), {}, 100).size(), 6);
        QCOMPARE(h->openVisits().size(), 1);
        QCOMPARE(h->refusedWrites(), std::uint64_t(0));
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }

    // The open visits' progress of many tags at once (several statements' worth on a server)
    // lands on each visit's own row: the same as SQLite's, written a row at a time.
    void progressOfManyVisits() {
        QTemporaryDir dir;
        std::unique_ptr<History> server = open("many");
        History file({dir.filePath(QStringLiteral("many.db")), {}, 365, 100000, {}});
        QString why;
        QVERIFY2(file.open(&why), qPrintable(why));
        SiteService onServer(config(), server.get());
        SiteService onFile(config(), &file);
        std::int64_t t = kStart;
        for (int i = 0; i < 8; ++i, t += 1000) {
            for (int k = 0; k < 1200; ++k) {
                const QByteArray uid = "M" + QByteArray::number(k);
                const QByteArray payload = state(uid, 150 + (k + i) % 60, t);
                onServer.message("quavi/gw-a/tags/" + uid, payload, t);
                onFile.message("quavi/gw-a/tags/" + uid, payload, t);
            }
            onServer.tick(t + 500);
            onFile.tick(t + 500);
            QVERIFY2(server->flush(), qPrintable(server->lastError()));
            QVERIFY2(file.flush(), qPrintable(file.lastError()));
        }
        const QList<Visit> a = server->openVisits();
        const QList<Visit> b = file.openVisits();
        QCOMPARE(a.size(), 1200);
        QCOMPARE(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].uid, b[i].uid);
            QCOMPARE(a[i].lastMs, b[i].lastMs);
            QCOMPARE(a[i].bestRssi, b[i].bestRssi);
            QCOMPARE(a[i].reports, b[i].reports);
        }
        QVERIFY(a.first().reports > 1);
    }

    // Killed while the server is away: the writes that waited are in the journal, and the next
    // start writes them.
    void aKillWhileTheServerIsAwayLosesNothing() {
        const QString url = m_pg.database(QStringLiteral("killed"));
        const QString journal = QDir::temp().filePath(QStringLiteral("quavi-site-journal-%1").arg(getpid()));
        QFile::remove(journal);
        {
            History ready({url, kPassword, 365, 1000, journal});
            QString why;
            QVERIFY2(ready.open(&why), qPrintable(why));
        }
        auto killed = std::make_unique<History>(History::Options{url, kPassword, 365, 1000, journal});
        QString why;
        QVERIFY2(killed->open(&why), qPrintable(why));
        QVERIFY(m_pg.down());
        for (int i = 0; i < 30; ++i) {
            if (i > 0)
                killed->visitUpdated({"T9", QStringLiteral("Hall %1").arg(i - 1), kStart + (i - 1) * 10000,
                                      kStart + i * 10000, kStart + i * 10000 - 1000, 200, 9});
            killed->visitOpened(
                {"T9", QStringLiteral("Hall %1").arg(i), kStart + i * 10000, std::nullopt, kStart + i * 10000, 200, 1});
            killed->event({0,
                           kStart + i * 10000,
                           QStringLiteral("entered"),
                           "T9",
                           QStringLiteral("Hall %1").arg(i),
                           {},
                           {},
                           {},
                           0});
        }
        QVERIFY(!killed->flush());
        (void)killed.release(); // no destructor, as after SIGKILL
        QVERIFY2(m_pg.up(&why), qPrintable(why));
        History next({url, kPassword, 365, 1000, journal});
        QVERIFY2(next.open(&why), qPrintable(why));
        QCOMPARE(next.waiting(), std::size_t(89));
        // Restored where the waiting writes put the tag, before they are written.
        QCOMPARE(next.openVisits().size(), 1);
        QCOMPARE(next.openVisits()[0].zone, QStringLiteral("Hall 29"));
        QVERIFY(next.flush());
        QCOMPARE(next.refusedWrites(), std::uint64_t(0));
        QCOMPARE(next.openVisits().size(), 1);
        QCOMPARE(next.visits("T9", kStart - 1, kStart + 400000).size(), 30);
        QCOMPARE(next.events(kStart - 1, QStringLiteral("entered"), {}, 100).size(), 30);
        // Written: a start after that finds nothing left in the journal.
        History after({url, kPassword, 365, 1000, journal});
        QVERIFY(after.open(&why));
        QCOMPARE(after.waiting(), std::size_t(0));
        QFile::remove(journal);
    }
};

QTEST_GUILESS_MAIN(TestSitePostgres)
#include "tst_site_postgres.moc"
