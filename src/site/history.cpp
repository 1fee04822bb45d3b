/*
 * Keeps visits, events and outages in SQLite or PostgreSQL without making the caller wait for the
 * database. Writes gather in a queue, and the progress of open visits in a table with one entry
 * per visit; both are also noted in a journal when one is set. flushLater() or flush() hands them
 * over as a batch, a writer thread runs it in a transaction, and takeIn() then strikes it from the
 * journal or puts it back to wait. open() comes first: it brings the schema up to date and
 * recovers the journal. Questions are answered on the caller's own connection, which belongs to
 * the thread that opened it.
 */
#include "site/history.h"

#include "host/console_log.h"
#include "mqtt/queue_journal.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace site {
namespace {
// Numbers the connection names: Qt finds a connection by its name across the whole program, so two
// History objects must not share one. Atomic, so that objects made on different threads still get
// different numbers.
std::atomic<int> g_connections{0};

// Another visit of the row's tag (not the row itself: same tag, entry and zone) that shares a
// moment with it; an open visit lasts for ever.
const char* const kOverlaps = "o.uid = NEW.uid AND NOT (o.entered_ms = NEW.entered_ms AND o.zone = NEW.zone) AND "
                              "o.entered_ms < COALESCE(NEW.left_ms, 9223372036854775807) AND "
                              "COALESCE(o.left_ms, 9223372036854775807) > NEW.entered_ms";

// The text of these statements is also the type of a write: open(), takeIn() and openVisits()
// compare it, and the journal stores it. After a change of wording, entries left in a journal by
// an earlier run would no longer be recognised. kOverlaps leaves out a row with the same key so
// that a replayed insert reaches ON CONFLICT and is dropped there, instead of being refused by the
// trigger.
const char* const kVisitOpened = "INSERT INTO visits (uid, zone, entered_ms, left_ms, last_ms, best_rssi, reports) "
                                 "VALUES (?, ?, ?, NULL, ?, ?, ?) ON CONFLICT DO NOTHING";
// After left_ms the values follow the same order as in kVisitProgress, which lets visitUpdated()
// build the progress key from mid(1) of its values.
const char* const kVisitUpdated = "UPDATE visits SET left_ms = ?, last_ms = ?, best_rssi = ?, reports = ? "
                                  "WHERE uid = ? AND entered_ms = ? AND zone = ?";
// An event with the number the service gave it (it is sent with it at once); the form without
// the number is an earlier version's, found in a journal it left.
// A copy replayed from the journal after a kill that came between its write and the journal's
// note of it is not written twice.
const char* const kEventInsert = "INSERT INTO events (id, at_ms, kind, uid, zone, gateway, detail) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";
const char* const kEventInsertUnnumbered = "INSERT INTO events (at_ms, kind, uid, zone, gateway, detail) "
                                           "VALUES (?, ?, ?, ?, ?, ?)";
// These six values, in this order, are relied on by progressKey(), progressUpdate() and
// openVisits(). left_ms is not touched, so the overlap triggers do not fire for mere progress.
const char* const kVisitProgress = "UPDATE visits SET last_ms = ?, best_rssi = ?, reports = ? "
                                   "WHERE uid = ? AND entered_ms = ? AND zone = ?";

// The progress of many open visits in one statement (PostgreSQL): the values of as many
// kVisitProgress writes, one after the other.
constexpr qsizetype kProgressRows = 500;
// Two rows make two tuples and twelve placeholders. The casts are needed because PostgreSQL takes
// an untyped placeholder in a VALUES list as text, which would fit neither the BIGINT nor the
// INTEGER columns. rows must be at least 1, as an empty VALUES list is no valid SQL.
QString progressUpdate(int rows) {
    QStringList tuples;
    tuples.reserve(rows);
    for (int i = 0; i < rows; ++i) tuples << QStringLiteral("(?::bigint, ?::integer, ?::bigint, ?, ?::bigint, ?)");
    return QStringLiteral("UPDATE visits SET last_ms = x.last_ms, best_rssi = x.best_rssi, reports = x.reports FROM "
                          "(VALUES %1) AS x (last_ms, best_rssi, reports, uid, entered_ms, zone) WHERE visits.uid = "
                          "x.uid AND visits.entered_ms = x.entered_ms AND visits.zone = x.zone")
        .arg(tuples.join(u','));
}

// The database refused a write as breaking a rule (a unique key, a trigger): the write is wrong,
// not the connection.
bool refusedAsImpossible(const QSqlError& e, bool postgres) {
    const QString code = e.nativeErrorCode();
    // Class 23 of the SQLSTATE codes is the breaking of a constraint. The trigger in step 3 raises
    // 23P01 so that its refusal falls into this class as well.
    if (postgres) return code.startsWith(QStringLiteral("23"));
    bool number = false;
    // The low byte holds the basic code: 2067 (a unique key) and 1811 (a trigger) both give 19. A
    // code that is not a number counts as a failure of the connection, so the batch is kept and
    // tried again.
    const int n = code.toInt(&number);
    return number && (n & 0xff) == 19; // SQLITE_CONSTRAINT and its extended codes
}

// The schema, step by step: step n takes a database at version n-1 to version n. A step never
// changes once released; a new version adds a step.
QStringList steps(int to, bool postgres) {
    // Either form numbers a row that is inserted without an id, as visits and outages are. Events
    // bring their own number.
    const QString id = postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    switch (to) {
    case 1:
        return {QStringLiteral("CREATE TABLE visits (id %1, uid TEXT NOT NULL, zone TEXT NOT NULL, "
                               "entered_ms BIGINT NOT NULL, left_ms BIGINT, best_rssi INTEGER NOT NULL, "
                               "reports BIGINT NOT NULL)")
                    .arg(id),
                QStringLiteral("CREATE INDEX visits_uid ON visits (uid, entered_ms)"),
                QStringLiteral("CREATE TABLE events (id %1, at_ms BIGINT NOT NULL, kind TEXT NOT NULL, uid TEXT, "
                               "zone TEXT, gateway TEXT, detail TEXT)")
                    .arg(id),
                QStringLiteral("CREATE INDEX events_at ON events (at_ms)")};
    // visits_key is the conflict a replayed kVisitOpened runs into, and the three columns by which
    // the updates find their row. last_ms is filled from the end or the entry, so older rows have
    // a value too.
    case 2:
        // The last report of an open visit (a restart finds it), acknowledged events, outages,
        // the zone's index for "who was there at".
        return {QStringLiteral("ALTER TABLE visits ADD COLUMN last_ms BIGINT"),
                QStringLiteral("UPDATE visits SET last_ms = COALESCE(left_ms, entered_ms)"),
                QStringLiteral("CREATE UNIQUE INDEX visits_key ON visits (uid, entered_ms, zone)"),
                QStringLiteral("CREATE INDEX visits_zone ON visits (zone, entered_ms)"),
                QStringLiteral("CREATE INDEX visits_open ON visits (left_ms)"),
                QStringLiteral("ALTER TABLE events ADD COLUMN acked_by TEXT"),
                QStringLiteral("ALTER TABLE events ADD COLUMN acked_ms BIGINT"),
                QStringLiteral("CREATE TABLE outages (id %1, gateway TEXT NOT NULL, what TEXT NOT NULL, "
                               "began_ms BIGINT NOT NULL, ended_ms BIGINT)")
                    .arg(id),
                QStringLiteral("CREATE INDEX outages_began ON outages (began_ms)")};
    case 3:
        // The impossible refused by the database itself: at most one open visit per tag, no two
        // visits of a tag at one moment (visits are half-open: one may end when the next
        // begins), no visit that ends before it began. Run after mendOverlaps() has closed what an earlier version left
        // overlapping.
        if (postgres)
            return {QStringLiteral("CREATE UNIQUE INDEX visits_one_open ON visits (uid) WHERE left_ms IS NULL"),
                    QStringLiteral("CREATE FUNCTION quavi_visits_no_overlap() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                   "BEGIN IF NEW.left_ms < NEW.entered_ms OR EXISTS (SELECT 1 FROM visits o WHERE %1) "
                                   "THEN RAISE EXCEPTION "
                                   "'visits of one tag may not overlap' USING ERRCODE = '23P01'; END IF; "
                                   "RETURN NEW; END $$")
                        .arg(QLatin1String(kOverlaps)),
                    QStringLiteral("CREATE TRIGGER visits_no_overlap BEFORE INSERT OR UPDATE OF entered_ms, left_ms "
                                   "ON visits FOR EACH ROW EXECUTE FUNCTION quavi_visits_no_overlap()")};
        // SQLite allows one kind of statement per trigger, hence a second one with the same
        // condition for updates. The unique index on open visits is made first, here as for
        // PostgreSQL, where it also holds between two transactions that cannot see each other's
        // rows.
        return {QStringLiteral("CREATE UNIQUE INDEX visits_one_open ON visits (uid) WHERE left_ms IS NULL"),
                QStringLiteral("CREATE TRIGGER visits_no_overlap_insert BEFORE INSERT ON visits WHEN "
                               "NEW.left_ms < NEW.entered_ms OR EXISTS "
                               "(SELECT 1 FROM visits o WHERE %1) BEGIN SELECT RAISE(ABORT, "
                               "'visits of one tag may not overlap'); END")
                    .arg(QLatin1String(kOverlaps)),
                QStringLiteral("CREATE TRIGGER visits_no_overlap_update BEFORE UPDATE OF entered_ms, left_ms ON "
                               "visits WHEN NEW.left_ms < NEW.entered_ms OR EXISTS (SELECT 1 FROM visits o WHERE %1) "
                               "BEGIN SELECT RAISE(ABORT, "
                               "'visits of one tag may not overlap'); END")
                    .arg(QLatin1String(kOverlaps))};
    default: return {};
    }
}

// Reads by position, so the order must stay that of kVisitColumns. A NULL left_ms leaves leftMs
// empty, which means the visit is still open.
Visit visitOf(const QSqlQuery& q) {
    Visit v;
    v.uid = q.value(0).toString().toUtf8();
    v.zone = q.value(1).toString();
    v.enteredMs = q.value(2).toLongLong();
    if (!q.value(3).isNull()) v.leftMs = q.value(3).toLongLong();
    v.lastMs = q.value(4).toLongLong();
    v.bestRssi = q.value(5).toInt();
    v.reports = q.value(6).toLongLong();
    return v;
}
// A row without a last report falls back on its entry time, so lastMs has a usable value for every
// visit read.
const char* const kVisitColumns = "uid, zone, entered_ms, left_ms, COALESCE(last_ms, entered_ms), best_rssi, reports";
} // namespace

// Only looks at the path and opens nothing. An empty result means no fault was found, and it is
// also the answer for PostgreSQL, an empty path and an in-memory database, which have no file to
// look at.
std::optional<QString> SqliteFileFault(const QString& database) {
    if (database.startsWith(QStringLiteral("postgres"))) return std::nullopt;
    const QString path = database.startsWith(QStringLiteral("sqlite:")) ? database.mid(7) : database;
    if (path.isEmpty() || path == QStringLiteral(":memory:")) return std::nullopt;
    const QFileInfo file(path);
    // SQLite creates a missing file when it opens it, but not a missing folder, so only the folder
    // has to exist beforehand.
    if (!file.absoluteDir().exists())
        return QStringLiteral("database: the folder %1 is not there").arg(file.absolutePath());
    if (file.exists() && !file.isFile())
        return QStringLiteral("database: %1 is not a file (a folder, a FIFO or a device)").arg(path);
    return std::nullopt;
}

namespace {
// Decides the driver, the form of the schema and the way error codes are read, so these must all
// ask the same question of the same string.
bool postgresUrl(const QString& database) {
    return database.startsWith(QStringLiteral("postgresql://")) || database.startsWith(QStringLiteral("postgres://"));
}

// Runs one statement on a connection that connectTo() has set up; the false keeps Qt from opening
// it by itself. Values are bound in the order of the question marks, and error may be null when
// the caller does not need the reason.
bool run(const QString& connection, const QString& sql, const QVariantList& values = {}, QString* error = nullptr) {
    QSqlQuery q(QSqlDatabase::database(connection, false));
    const auto failed = [&] {
        if (error) *error = q.lastError().text().trimmed();
        return false;
    };
    // PostgreSQL prepares no schema statement: those without values are run as they stand.
    if (values.isEmpty()) return q.exec(sql) || failed();
    if (!q.prepare(sql)) return failed();
    for (const QVariant& v : values) q.addBindValue(v);
    return q.exec() || failed();
}

// Opens (again) the named connection to the database.
bool connectTo(const QString& connection, const History::Options& o, QString* error) {
    QString target = o.database;
    const bool postgres = postgresUrl(target);
    // A connection already known by this name is used again, because the other functions look it
    // up by name and adding it twice would replace it under them.
    QSqlDatabase db =
        QSqlDatabase::contains(connection)
            ? QSqlDatabase::database(connection, false)
            : QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connection);
    if (!db.isValid()) {
        *error = QStringLiteral("the database driver for %1 is not installed")
                     .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"));
        return false;
    }
    // Settings count from the next open, so a connection still open is closed before they are
    // changed.
    db.close();
    if (postgres) {
        const QUrl url(target);
        // The path holds the slash and the database's name: "/quavi" gives "quavi" below, while
        // "/" alone has a size of 1 and is refused.
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2) {
            *error = QStringLiteral("database: takes postgresql://USER@HOST[:PORT]/DB");
            return false;
        }
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        // The password comes from the options; one written into the URL is not read.
        db.setPassword(QString::fromUtf8(o.password));
        // Without a limit a server that does not answer could hold the calling thread far longer;
        // with it an attempt ends after about five seconds.
        db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=quavi-site"));
    } else {
        if (target.startsWith(QStringLiteral("sqlite:"))) target = target.mid(7);
        db.setDatabaseName(target);
    }
    if (!db.open()) {
        *error = QStringLiteral("cannot open the database: %1").arg(db.lastError().text().trimmed());
        return false;
    }
    if (!postgres) {
        // One file with a write-ahead log: readers (quavi-site query, the questions) never wait
        // for the writer.
        run(connection, QStringLiteral("PRAGMA journal_mode=WAL"));
        // With a write-ahead log this level syncs at checkpoints and not at each commit: a power
        // cut may cost the last commits but leaves the file consistent.
        run(connection, QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The reading and the writing connection may meet on a lock; this waits up to five seconds
        // before reporting it as busy. The setting belongs to the connection, so it is made again
        // at each connect.
        run(connection, QStringLiteral("PRAGMA busy_timeout=5000"));
    }
    return true;
}

// Gives 0 when the table cannot be read or is empty, the same number as for a database on which no
// step has run yet.
int versionOf(const QString& connection) {
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next()) return 0;
    return q.value(0).toInt();
}

// Closes the visits that overlap a later visit of the same tag (a database written by an earlier
// version): the number mended, or -1.
int mendOverlaps(const QString& connection, QString* error) {
    // A tag in zone A since 100 and in zone B since 200, both open, ends with A's visit closed at
    // 200. If both began at 100, the row with the lower id is closed at 100 and has no length.
    // Only visits whose end lies after the next entry are touched, so a second run changes
    // nothing.
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    // The visit after another of the same tag: the next by entry (by row on a tie).
    const QString later = QStringLiteral("n.uid = visits.uid AND (n.entered_ms > visits.entered_ms OR "
                                         "(n.entered_ms = visits.entered_ms AND n.id > visits.id))");
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("UPDATE visits SET left_ms = (SELECT MIN(n.entered_ms) FROM visits n WHERE %1) "
                               "WHERE EXISTS (SELECT 1 FROM visits n WHERE %1 AND n.entered_ms < "
                               "COALESCE(visits.left_ms, 9223372036854775807))")
                    .arg(later))) {
        *error = q.lastError().text().trimmed();
        return -1;
    }
    const int mended = q.numRowsAffected();
    QSqlQuery last(db);
    // A visit cut short may have been heard after its new end; its last report is pulled back so
    // that it does not lie outside the visit.
    if (!last.exec(
            QStringLiteral("UPDATE visits SET last_ms = left_ms WHERE left_ms IS NOT NULL AND last_ms > left_ms"))) {
        *error = last.lastError().text().trimmed();
        return -1;
    }
    return mended;
}

// Runs after each connect, on the reading and on the writing connection alike; when the version is
// already the current one, no step is taken.
bool migrate(const QString& connection, bool postgres, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    // A new database starts at version 0, so it goes through the same steps as an old one and ends
    // with the same schema.
    if (!db.tables().contains(QStringLiteral("schema_version"))) {
        if (!run(connection, QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"), {}, error) ||
            !run(connection, QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"), {}, error))
            return false;
    }
    int version = versionOf(connection);
    // A newer schema is refused before anything is changed, since this program does not know what
    // its steps did.
    if (version > History::kSchemaVersion) {
        *error = QStringLiteral("the database's schema is version %1, newer than this program's (%2)")
                     .arg(version)
                     .arg(History::kSchemaVersion);
        return false;
    }
    while (version < History::kSchemaVersion) {
        const int to = version + 1;
        // One transaction holds a step's statements, its mending and its new version number. A
        // failure therefore leaves the database at the version before, and the next start takes
        // the same step again.
        if (!db.transaction()) {
            *error = db.lastError().text();
            return false;
        }
        if (to == 3) {
            // A database written by an earlier version may hold a tag in two places: mended
            // before the rule that forbids it.
            QString why;
            const int mended = mendOverlaps(connection, &why);
            if (mended < 0) {
                db.rollback();
                *error = QStringLiteral("migrating the schema to version %1: %2").arg(to).arg(why);
                return false;
            }
            if (mended > 0)
                host::Say(host::Priority::Warning,
                          QStringLiteral("database: %1 visits overlapped a later visit of the same tag (a tag in two "
                                         "places); each now ends where the next begins")
                              .arg(mended));
        }
        for (const QString& sql : steps(to, postgres)) {
            QString why;
            if (!run(connection, sql, {}, &why)) {
                db.rollback();
                *error = QStringLiteral("migrating the schema to version %1: %2").arg(to).arg(why);
                return false;
            }
        }
        QString why;
        // The number is written in the same transaction as the step: apart from it, a stop between
        // the two would leave tables that the next run tries to create again.
        if (!run(connection, QStringLiteral("UPDATE schema_version SET version = ?"), {to}, &why) || !db.commit()) {
            db.rollback();
            *error = QStringLiteral("migrating the schema to version %1: %2").arg(to).arg(why);
            return false;
        }
        version = to;
    }
    return true;
}

// The stream's version is fixed so that a journal written with one Qt release can be read with
// another. open() reads with the same version; the two must change together.
QByteArray packed(const QVariantList& values) {
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_4);
    s << values;
    return out;
}

// Rows strictly older than the cutoff go: with a cutoff of 1000 a visit that ended at 999 is
// deleted and one that ended at 1000 stays. Open visits and running outages stay however old they
// are. Returns the rows deleted from the three tables together, or -1; the deletions before a
// failure are not undone here.
int pruneOn(const QString& connection, std::int64_t cutoff, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    int rows = 0;
    for (const QString& sql : {QStringLiteral("DELETE FROM visits WHERE left_ms IS NOT NULL AND left_ms < ?"),
                               QStringLiteral("DELETE FROM events WHERE at_ms < ?"),
                               QStringLiteral("DELETE FROM outages WHERE ended_ms IS NOT NULL AND ended_ms < ?")}) {
        QSqlQuery q(db);
        q.prepare(sql);
        q.addBindValue(qint64(cutoff));
        if (!q.exec()) {
            *error = q.lastError().text().trimmed();
            return -1;
        }
        rows += q.numRowsAffected();
    }
    return rows;
}
} // namespace

// The database's own thread: takes one batch at a time over its own connection (Qt's connections
// belong to the thread that made them) and answers with what came of it.
class History::Writer {
public:
    Writer(Options o, QString connection) : m_o(std::move(o)), m_connection(std::move(connection)) {
        // Started in the constructor's body, when the other members are ready, since run() uses
        // them at once.
        m_thread = std::thread([this] { run(); });
    }
    // Sets the stop and waits for the thread, so this can last as long as a batch handed before
    // takes to finish.
    ~Writer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Holds one job and one answer, so a second job must not come before the first one's answer is
    // fetched. History::hand() sees to that with m_sending.
    void hand(std::deque<Write> queue, QList<Write> progress, std::int64_t pruneBefore) {
        {
            std::lock_guard lock(m_mutex);
            m_job = Job{std::move(queue), std::move(progress), pruneBefore};
        }
        m_wake.notify_all();
    }
    // Takes the answer out, so it is given once. Without wait an empty result means the batch is
    // still being worked on; with wait and no batch out it would never return, which is why
    // History::answer() checks first.
    std::optional<Written> answer(bool wait) {
        std::unique_lock lock(m_mutex);
        if (wait) m_wake.wait(lock, [this] { return m_done.has_value(); });
        return std::exchange(m_done, std::nullopt);
    }

private:
    struct Job {
        std::deque<Write> queue;
        QList<Write> progress;
        std::int64_t pruneBefore = 0;
    };
    void run() {
        // Begins as broken so that the first batch opens the connection on this thread, as Qt
        // requires.
        bool broken = true;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || m_job.has_value(); });
                // The job is looked at before the stop: one handed just before the destructor ran
                // is still written, and the thread ends only when none is waiting.
                if (!m_job) break;
                job = std::move(*m_job);
                m_job.reset();
            }
            // Done without the mutex, so that answer(false) returns at once even while a slow
            // server holds the batch up.
            Written w = writeOn(m_connection, m_o, &broken, std::move(job.queue), job.progress, job.pruneBefore);
            // What was handed is dropped here, not on the other thread while it reads its copy.
            job = Job{};
            {
                std::lock_guard lock(m_mutex);
                m_done = std::move(w);
            }
            // One condition serves both directions, the job's arrival and the answer's; each
            // waiter checks its own predicate, so being woken for the other does no harm.
            m_wake.notify_all();
        }
        { QSqlDatabase::database(m_connection, false).close(); }
        // Qt wants no handle to a connection left when it is removed; the braces above end the
        // temporary one first.
        QSqlDatabase::removeDatabase(m_connection);
    }

    const Options m_o;
    const QString m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Job> m_job;
    std::optional<Written> m_done;
    bool m_stop = false;
    std::thread m_thread;
};

// Only names the connection and notes the kind of database. Nothing is opened, but writes may
// already be queued; open() picks them up.
History::History(Options options) : m_o(std::move(options)) {
    m_connection = QStringLiteral("quavi-site-%1").arg(++g_connections);
    m_postgres = postgresUrl(m_o.database);
}

// Takes in the batch that is out, so that its writes are struck from the journal or return to it,
// then stops the writer and syncs the journal. It sends nothing itself: what still waits is left
// to the journal, and a caller who wants it in the database calls flush() before.
History::~History() {
    if (m_sending)
        if (std::optional<Written> w = answer(true)) takeIn(std::move(*w));
    m_writer.reset();
    if (m_journal) {
        QString unwritten;
        m_journal->flush(true, &unwritten);
    }
    { QSqlDatabase::database(m_connection, false).close(); }
    QSqlDatabase::removeDatabase(m_connection);
}

int History::schemaVersion() { return versionOf(m_connection); }

// May be called again after a failure: the writer and the journal are each made only once, and the
// event numbers only move up. The migration is finished here before the writer's connection
// exists, so the two do not take the same step at once.
bool History::open(QString* error) {
    if (!connectTo(m_connection, m_o, error) || !migrate(m_connection, m_postgres, error)) return false;
    // The events' numbers go on from the last one written (and from any still waiting).
    {
        QSqlQuery last(QSqlDatabase::database(m_connection, false));
        if (!last.exec(QStringLiteral("SELECT MAX(id) FROM events")) || !last.next()) {
            *error = QStringLiteral("database: ") + last.lastError().text();
            return false;
        }
        // With 41 as the highest number written the next event gets 42; an empty table gives NULL,
        // read as 0, so numbering goes on from at least 1.
        m_nextEventId = std::max<std::int64_t>(m_nextEventId, last.value(0).toLongLong() + 1);
    }
    for (const Write& w : m_queue)
        if (w.sql == QLatin1String(kEventInsert))
            m_nextEventId = std::max<std::int64_t>(m_nextEventId, w.values.value(0).toLongLong() + 1);
    // The writes go on the database's own thread, over a connection of their own; an in-memory
    // database is one connection's alone, and written here.
    QString file = m_o.database;
    if (file.startsWith(QStringLiteral("sqlite:"))) file = file.mid(7);
    // A second connection to an in-memory database would see an empty one of its own. Without a
    // writer, hand() writes on this connection instead.
    if (!m_writer && !file.isEmpty() && file != QStringLiteral(":memory:"))
        m_writer = std::make_unique<Writer>(m_o, m_connection + QStringLiteral("-writer"));
    if (m_o.journal.isEmpty() || m_journal) return true;
    m_journal = std::make_unique<mqtt::QueueJournal>();
    std::vector<mqtt::QueueJournal::Entry> pending;
    QString note;
    // A journal that cannot be opened makes open() fail and is dropped again, so that a later call
    // tries it anew.
    if (!m_journal->open(m_o.journal, &pending, &note, error)) {
        m_journal.reset();
        return false;
    }
    if (!note.isEmpty()) host::Say(host::Priority::Warning, QStringLiteral("database journal: ") + note);
    // What a run before could not write goes first.
    std::deque<Write> kept;
    // Progress reported before open() is set aside while the journal's entries are read, because
    // it is newer and has to win over them.
    QHash<QString, Write> before = std::exchange(m_progress, {});
    for (mqtt::QueueJournal::Entry& e : pending) {
        QDataStream s(e.payload);
        s.setVersion(QDataStream::Qt_6_4);
        // The journal's topic field carries the statement and its payload the packed values, the
        // same pair that queue() and visitProgress() put there.
        Write w{QString::fromUtf8(e.topic), {}, e.id};
        s >> w.values;
        if (s.status() != QDataStream::Ok) continue;
        // New writes must get ids above those in the journal, since an id is the only thing by
        // which an entry is struck out again.
        m_nextId = std::max(m_nextId, e.id);
        if (w.sql == QLatin1String(kEventInsert) && !w.values.isEmpty())
            m_nextEventId = std::max<std::int64_t>(m_nextEventId, w.values.first().toLongLong() + 1);
        if (w.sql == QLatin1String(kVisitProgress) && w.values.size() == 6) {
            const QString key = progressKey(w.values);
            // Two progress entries for one visit leave just the later one waiting, and the earlier
            // is struck from the journal.
            if (const auto old = m_progress.constFind(key); old != m_progress.constEnd()) m_journal->left(old->id);
            m_progress.insert(key, std::move(w));
            continue;
        }
        kept.push_back(std::move(w));
    }
    // An earlier version's events get their numbers now, after those already given.
    for (Write& w : kept)
        if (w.sql == QLatin1String(kEventInsertUnnumbered)) {
            w.sql = QLatin1String(kEventInsert);
            // Numbers are given in a second pass, after the highest number in the journal is
            // known. The entry is replaced by a numbered one under a new id, so if this run is
            // killed as well, the next finds the event with its number and the insert is not
            // doubled.
            w.values.prepend(qint64(m_nextEventId++));
            m_journal->left(w.id);
            w.id = ++m_nextId;
            m_journal->queued(w.id, w.sql.toUtf8(), packed(w.values), false);
        }
    if (!kept.empty() || !m_progress.isEmpty())
        host::Say(host::Priority::Notice, QStringLiteral("database: %1 writes kept by the last run are written first")
                                              .arg(kept.size() + std::size_t(m_progress.size())));
    for (Write& w : m_queue) {
        // These were queued before there was a journal, so they are entered now, with ids after
        // those of the last run.
        w.id = ++m_nextId;
        m_journal->queued(w.id, w.sql.toUtf8(), packed(w.values), false);
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        // The same visit may be in the journal with older values; those are struck out and the
        // newer ones take their place.
        if (const auto old = m_progress.constFind(it.key()); old != m_progress.constEnd()) m_journal->left(old->id);
        it->id = ++m_nextId;
        m_journal->queued(it->id, it->sql.toUtf8(), packed(it->values), false);
        m_progress.insert(it.key(), std::move(*it));
    }
    // Older writes go in front, because a visit has to be opened before it is ended and the queue
    // is written from front to back.
    m_queue.insert(m_queue.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return true;
}

// With a bound of 1000 the 1001st waiting write pushes out the oldest, which leaves the journal as
// well so that no later run brings it back. Only the queue is counted: progress holds one entry
// per visit and is limited by the number of visits.
void History::keepBound() {
    while (m_queue.size() > m_o.bound) {
        if (m_journal) m_journal->left(m_queue.front().id);
        m_queue.pop_front();
        if (m_dropped++ == 0)
            host::Say(host::Priority::Error,
                      QStringLiteral("database: %1 writes waiting, the oldest are given up (counted, not said again)")
                          .arg(m_o.bound));
    }
}

// The write is noted in the journal under the same id it has in the queue, before it joins the
// queue; takeIn() later strikes it out by that id.
void History::queue(QString sql, QVariantList values) {
    Write w{std::move(sql), std::move(values), ++m_nextId};
    if (m_journal) m_journal->queued(w.id, w.sql.toUtf8(), packed(w.values), false);
    m_queue.push_back(std::move(w));
    keepBound();
}

void History::visitOpened(const Visit& v) {
    // A visit written before a kill and kept in the journal too is not written twice.
    queue(QLatin1String(kVisitOpened),
          {QString::fromUtf8(v.uid), v.zone, qint64(v.enteredMs), qint64(v.lastMs), v.bestRssi, qint64(v.reports)});
}

// The separator keeps neighbouring values apart: without it entry 12 in zone "3A" and entry 123 in
// zone "A" would give the same key.
QString History::progressKey(const QVariantList& values) {
    // uid, entered, zone: the last three values of a progress write.
    return values.value(3).toString() + u'\x1f' + values.value(4).toString() + u'\x1f' + values.value(5).toString();
}

void History::visitUpdated(const Visit& v) {
    // An end not yet known is bound as a NULL that still has the type of a 64-bit integer, to suit
    // the column. The position of each value is relied on by openVisits().
    QVariantList values{v.leftMs ? QVariant(qint64(*v.leftMs)) : QVariant(QMetaType(QMetaType::LongLong)),
                        qint64(v.lastMs),
                        v.bestRssi,
                        qint64(v.reports),
                        QString::fromUtf8(v.uid),
                        qint64(v.enteredMs),
                        v.zone};
    // The end carries the visit's last values: a progress still waiting is older.
    const auto p = m_progress.find(progressKey(values.mid(1)));
    // mid(1) above leaves out left_ms, which puts uid, entry and zone at the places progressKey()
    // reads. Left in place, the older progress would be written after the queue and overwrite the
    // visit's final values.
    if (p != m_progress.end()) {
        if (m_journal) m_journal->left(p->id);
        m_progress.erase(p);
    }
    queue(QLatin1String(kVisitUpdated), std::move(values));
}

// A newer report replaces the one waiting, so a tag heard a thousand times between two batches
// costs one row. This bypasses queue(): progress has no place in the order of the other writes, it
// goes after them.
void History::visitProgress(const Visit& v) {
    Write w{QLatin1String(kVisitProgress),
            {qint64(v.lastMs), v.bestRssi, qint64(v.reports), QString::fromUtf8(v.uid), qint64(v.enteredMs), v.zone},
            ++m_nextId};
    const QString key = progressKey(w.values);
    const auto old = m_progress.find(key);
    // The entry replaced is struck from the journal, or a restart would read both.
    if (old != m_progress.end() && m_journal) m_journal->left(old->id);
    if (m_journal) m_journal->queued(w.id, w.sql.toUtf8(), packed(w.values), false);
    m_progress.insert(key, std::move(w));
}

// The number is given when the event is queued and not when it is written, so the caller can use
// it while the database is away.
std::int64_t History::event(const Event& e) {
    const std::int64_t id = m_nextEventId++;
    queue(QLatin1String(kEventInsert),
          {qint64(id), qint64(e.atMs), e.kind, QString::fromUtf8(e.uid), e.zone, e.gateway, e.detail});
    return id;
}

void History::outageBegan(const Outage& o) {
    queue(QStringLiteral("INSERT INTO outages (gateway, what, began_ms) VALUES (?, ?, ?)"),
          {o.gateway, o.what, qint64(o.beganMs)});
}

// Finds the outage by gateway and kind among those still running, so writing it twice changes
// nothing the second time. Without an end time the outage is closed at its beginning.
void History::outageEnded(const Outage& o) {
    queue(QStringLiteral("UPDATE outages SET ended_ms = ? WHERE gateway = ? AND what = ? AND ended_ms IS NULL"),
          {qint64(o.endedMs.value_or(o.beganMs)), o.gateway, o.what});
}

// Uses no state of a History object, because it runs on the writer's thread or, for an in-memory
// database, on the caller's. broken is the one thing carried from batch to batch. The answer says
// whether the batch was committed and which writes were given up on the way.
History::Written History::writeOn(const QString& connection, const Options& o, bool* broken, std::deque<Write> queue,
                                  const QList<Write>& progress, std::int64_t pruneBefore) {
    Written out;
    const bool postgres = postgresUrl(o.database);
    const auto fail = [&](const QString& why) {
        // Opened again at the next batch: a server that restarted needs a new connection.
        QSqlDatabase::database(connection, false).close();
        *broken = true;
        // Writes given up in an earlier turn stay in the answer even when the batch fails later,
        // so they are not sent again with the rest.
        out.error = why;
        return out;
    };
    if (*broken || !QSqlDatabase::database(connection, false).isOpen()) {
        QString why;
        // The schema is checked after each reconnect too: a database that comes back older or
        // empty is brought up to date before anything is written to it.
        if (!connectTo(connection, o, &why) || !migrate(connection, postgres, &why)) return fail(why);
        *broken = false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    // A write the database refuses as impossible is given up and the rest written again without
    // it: one wrong write never holds back every later one.
    while (!queue.empty() || !progress.isEmpty()) {
        // Each turn writes the whole remaining batch from the start, since the rollback after a
        // refusal also undid the writes before it.
        if (!db.transaction()) return fail(db.lastError().text().trimmed());
        // Each statement prepared once for the batch (a PostgreSQL server plans it once), however
        // the writes alternate between them; the progress of open visits after the queue (a visit
        // is opened before its progress).
        QHash<QString, QSqlQuery> prepared;
        std::optional<std::size_t> refused;
        const auto write = [&](const Write& w) {
            // Looked up by the statement's text; a batch of a thousand progress writes on SQLite
            // prepares one statement and binds a thousand times.
            auto q = prepared.find(w.sql);
            if (q == prepared.end()) {
                q = prepared.insert(w.sql, QSqlQuery(db));
                if (!q->prepare(w.sql)) return q->lastError();
            }
            for (int i = 0; i < w.values.size(); ++i) q->bindValue(i, w.values[i]);
            return q->exec() ? QSqlError() : q->lastError();
        };
        QSqlError e;
        std::size_t i = 0;
        for (; i < queue.size() && !e.isValid(); ++i) e = write(queue[i]);
        // The loop has already stepped past the failing write: if the third of five fails, i is 3
        // and the refused index 2. Any other error leaves refused empty, and the whole batch goes
        // back to wait.
        if (e.isValid() && refusedAsImpossible(e, postgres)) refused = i - 1;
        if (!e.isValid() && postgres) {
            // A server answers each statement over the network: the open visits' progress (one
            // row each for every tag heard since the last batch) goes a few hundred rows a statement.
            for (qsizetype at = 0; at < progress.size() && !e.isValid(); at += kProgressRows) {
                // 1200 open visits go as 500, 500 and 200 rows. No visit occurs twice in a chunk,
                // because m_progress keeps one entry per visit; with two, PostgreSQL would not say
                // which of them counts.
                const qsizetype rows = std::min<qsizetype>(kProgressRows, progress.size() - at);
                // The whole chunk's statement made once for the program; a last, shorter one each time.
                static const QString whole = progressUpdate(int(kProgressRows));
                Write many{rows == kProgressRows ? whole : progressUpdate(int(rows)), {}};
                // Six values a row, appended in the order of the tuples that progressUpdate()
                // writes.
                many.values.reserve(rows * 6);
                for (qsizetype i = at; i < at + rows; ++i) many.values += progress[i].values;
                e = write(many);
            }
        } else if (!e.isValid()) {
            for (const Write& w : progress)
                if ((e = write(w)).isValid()) break;
        }
        if (e.isValid()) {
            // Rolled back before the statements go: a server frees none in an aborted transaction.
            db.rollback();
            prepared.clear();
            if (!refused) return fail(e.text().trimmed());
            // The id goes along because positions shift with each erased write and takeIn() works
            // on its own copy of the queue.
            out.givenUp.append({queue[*refused].id, e.text().trimmed()});
            queue.erase(queue.begin() + std::ptrdiff_t(*refused));
            continue;
        }
        prepared.clear();
        // Until the commit has come through nothing counts as written. A failure here sends the
        // whole batch back.
        if (!db.commit()) {
            const QString why = db.lastError().text().trimmed();
            db.rollback();
            return fail(why);
        }
        // One committed turn ends the loop. A batch whose writes were all refused leaves by the
        // loop's condition and is also reported as ok.
        break;
    }
    out.ok = true;
    // Pruning runs after the commit, outside its transaction. When it fails, that is logged and
    // the batch still counts as written, so its writes are not sent twice. A value of 0 means no
    // pruning was asked for.
    if (pruneBefore > 0) {
        QString why;
        if (pruneOn(connection, pruneBefore, &why) < 0)
            host::Say(host::Priority::Warning, QStringLiteral("database: pruning the history: ") + why);
    }
    return out;
}

// At most one batch is out at a time, which keeps the order of writes between batches. While one
// is out, or when there is nothing to do, the call changes nothing.
void History::hand() {
    if (m_sending || (m_queue.empty() && m_progress.isEmpty() && m_pruneBefore == 0)) return;
    // The batch stays here as a copy until its answer comes; takeIn() needs it to strike the
    // writes from the journal or to put them back.
    m_sentQueue = std::exchange(m_queue, {});
    m_sentProgress = m_progress.values();
    m_progress.clear();
    const std::int64_t prune = std::exchange(m_pruneBefore, 0);
    m_sending = true;
    // What is handed is on the disk (without a sync) before it goes: a kill while a slow server
    // takes it loses none of it.
    if (m_journal) {
        QString unwritten;
        m_journal->flush(false, &unwritten);
    }
    if (m_writer)
        m_writer->hand(m_sentQueue, m_sentProgress, prune);
    else
        m_inlineAnswer = writeOn(m_connection, m_o, &m_broken, m_sentQueue, m_sentProgress, prune);
}

// Asks the writer only while a batch is out, since waiting with none would block for good. For an
// in-memory database the answer is already there, so wait makes no difference.
std::optional<History::Written> History::answer(bool wait) {
    if (!m_sending) return std::nullopt;
    if (m_writer) return m_writer->answer(wait);
    return std::exchange(m_inlineAnswer, std::nullopt);
}

// Has to be called once with each answer: it frees the way for the next batch and settles what
// becomes of the copy kept by hand(). Returns whether the batch was written.
bool History::takeIn(Written w) {
    m_sending = false;
    std::deque<Write> sent = std::exchange(m_sentQueue, {});
    QList<Write> sentProgress = std::exchange(m_sentProgress, {});
    for (const auto& [id, why] : std::as_const(w.givenUp)) {
        // Logged for the first refusal and then at the 1000th, 2000th and so on, because the count
        // has already gone up when the second test is made.
        if (m_refused++ == 0 || m_refused % 1000 == 0)
            host::Say(host::Priority::Error,
                      QStringLiteral("database: a write refused as impossible (%1) is given up; %2 so far")
                          .arg(why)
                          .arg(m_refused));
        if (m_journal) m_journal->left(id);
        // Taken out of the copy before the two outcomes part, so a write given up is neither
        // counted as written nor put back into the queue.
        const auto it = std::find_if(sent.begin(), sent.end(), [id = id](const Write& x) { return x.id == id; });
        if (it != sent.end()) sent.erase(it);
    }
    if (w.ok) {
        // The return is announced only after an outage was, and only once.
        if (m_away) {
            m_away = false;
            host::Say(host::Priority::Notice, QStringLiteral("database: back; %1 waiting writes written")
                                                  .arg(sent.size() + std::size_t(sentProgress.size())));
        }
        if (m_journal) {
            for (const Write& x : sent) m_journal->left(x.id);
            for (const Write& x : std::as_const(sentProgress)) m_journal->left(x.id);
            // New writes may have been queued while the batch was out. The journal is told it is
            // empty only when none of them waits.
            if (m_queue.empty() && m_progress.isEmpty()) m_journal->drained();
            QString unwritten;
            m_journal->flush(false, &unwritten);
        }
        return true;
    }
    // Not written: back before what was queued since, in order. An open visit's progress goes
    // back only where no newer one waits and the visit did not end since (its end carries its
    // last values).
    const std::size_t since = m_queue.size();
    // With three writes sent and two queued since, the three go in front and the newer two are the
    // last of five, at 3 and 4. The loop below looks at just those for visits that ended
    // meanwhile.
    m_queue.insert(m_queue.begin(), std::make_move_iterator(sent.begin()), std::make_move_iterator(sent.end()));
    QSet<QString> ended;
    for (std::size_t i = m_queue.size() - since; i < m_queue.size(); ++i)
        if (m_queue[i].sql == QLatin1String(kVisitUpdated)) ended.insert(progressKey(m_queue[i].values.mid(1)));
    for (Write& x : sentProgress) {
        const QString key = progressKey(x.values);
        // Putting the older progress back here would overwrite newer values, or a visit's final
        // ones, at the next try.
        if (m_progress.contains(key) || ended.contains(key)) {
            if (m_journal) m_journal->left(x.id);
            continue;
        }
        m_progress.insert(key, std::move(x));
    }
    // The returned writes can push the queue over its bound; the oldest, those of this batch, are
    // the first to go.
    keepBound();
    m_lastError = w.error;
    // What waits is on the disk before the next try; a journal grown by a long outage is written
    // anew with only what waits.
    QString unwritten;
    if (m_journal && m_journal->wantsRewrite()) {
        std::vector<mqtt::QueueJournal::Entry> live;
        for (const Write& x : m_queue) live.push_back({x.id, x.sql.toUtf8(), packed(x.values), false});
        for (const Write& x : std::as_const(m_progress))
            live.push_back({x.id, x.sql.toUtf8(), packed(x.values), false});
        // Queue and progress draw their ids from one counter, so sorting by id restores the order
        // in which the writes were made; the progress table itself has none.
        std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        m_journal->rewriteWith(live, &unwritten);
    }
    // Synced here, unlike in hand(): the database is away and the journal may be the only lasting
    // copy for some time.
    if (m_journal && !m_journal->flush(true, &unwritten) && !unwritten.isEmpty())
        host::Say(host::Priority::Error, QStringLiteral("database journal: ") + unwritten);
    // Said when the outage begins and not at each failed try; m_away is cleared by the first batch
    // that is written.
    if (!m_away) {
        m_away = true;
        host::Say(host::Priority::Error,
                  QStringLiteral("database: %1; %2 writes wait (up to %3) and are written when it is back")
                      .arg(w.error)
                      .arg(waiting())
                      .arg(m_o.bound));
    }
    return false;
}

// Waits for the database, for up to two batches: the one that is out and then what waits. If the
// first fails, its writes return to the queue and are tried again at once. True means that nothing
// was left to write when it returned.
bool History::flush() {
    bool ok = true;
    if (std::optional<Written> w = answer(true)) ok = takeIn(std::move(*w));
    if (m_queue.empty() && m_progress.isEmpty()) return ok;
    hand();
    const std::optional<Written> w = answer(true);
    return w && takeIn(*w);
}

// The form that does not wait while there is a writer. If the batch out is unfinished it returns,
// and the new writes stay for a later call; otherwise it takes the answer in and sends the next
// batch.
void History::flushLater() {
    if (m_sending) {
        std::optional<Written> w = answer(false);
        if (!w) return;
        takeIn(std::move(*w));
    }
    hand();
}

// Deletes at once on the caller's connection and gives the number of rows, or -1 with the reason
// in m_lastError. The pruning in hand() goes to the writer with a batch instead.
int History::prune(std::int64_t nowMs) { return pruneOn(m_connection, cutoff(nowMs), &m_lastError); }

namespace {
// Clears the error first, so that afterwards an empty list with no error means there is no such
// row, and one with an error means the question failed. Rows are read forward only, which spares
// Qt from keeping those already passed.
template <class T, class F>
QList<T> rows(const QString& connection, const QString& sql, const QVariantList& values, QString* error, F take) {
    QList<T> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    error->clear();
    if (!q.prepare(sql)) {
        *error = q.lastError().text().trimmed();
        return out;
    }
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        *error = q.lastError().text().trimmed();
        return out;
    }
    while (q.next()) out.append(take(q));
    return out;
}
} // namespace

// A failed question is asked once more over a new connection, so a restarted server costs the
// caller no error. Without a writer there is no second try: the database may be in memory, and
// closing its connection would lose it.
template <class T, class F>
QList<T> History::ask(const QString& sql, const QVariantList& values, F take) {
    QList<T> out = rows<T>(m_connection, sql, values, &m_lastError, take);
    if (m_lastError.isEmpty() || !m_writer) return out;
    QString why;
    if (!connectTo(m_connection, m_o, &why)) {
        m_lastError = why;
        return out;
    }
    return rows<T>(m_connection, sql, values, &m_lastError, take);
}

// Gives the open visits as they will stand once the waiting writes are in: the database's rows
// first, then the queue and the progress applied on top. It waits for a batch that is out, since
// its writes could otherwise be missing from both.
QList<Visit> History::openVisits() {
    // A batch out is taken in first: its writes are either in the database or waiting again.
    if (std::optional<Written> w = answer(true)) takeIn(std::move(*w));
    const QList<Visit> written =
        ask<Visit>(QStringLiteral("SELECT %1 FROM visits WHERE left_ms IS NULL ORDER BY uid, entered_ms")
                       .arg(QLatin1String(kVisitColumns)),
                   {}, visitOf);
    if (m_queue.empty() && m_progress.isEmpty()) return written;
    // The writes still waiting, applied in their order: a visit opened, a visit ended, progress.
    std::map<QByteArray, Visit> open;
    // One visit per tag is enough here, as the index visits_one_open allows no second open one.
    for (const Visit& v : written) open[v.uid] = v;
    // at is where uid, entry and zone begin among the values: 4 for an end, 3 for progress. A
    // write about an earlier visit of the same tag does not match and is passed over.
    const auto same = [](const Visit& v, const QVariantList& values, int at) {
        return v.uid == values[at].toString().toUtf8() && v.enteredMs == values[at + 1].toLongLong() &&
               v.zone == values[at + 2].toString();
    };
    for (const Write& w : m_queue) {
        const QVariantList& x = w.values;
        if (w.sql == QLatin1String(kVisitOpened) && x.size() == 6) {
            const QByteArray uid = x[0].toString().toUtf8();
            // An insert of a visit already there changes nothing.
            if (open.count(uid) && open[uid].enteredMs == x[2].toLongLong() && open[uid].zone == x[1].toString())
                continue;
            // A visit with another entry or zone takes the place of the tag's former one.
            open[uid] = Visit{uid,          x[1].toString(),  x[2].toLongLong(), std::nullopt, x[3].toLongLong(),
                              x[4].toInt(), x[5].toLongLong()};
        } else if (w.sql == QLatin1String(kVisitUpdated) && x.size() == 7) {
            const auto it = open.find(x[4].toString().toUtf8());
            if (it == open.end() || !same(it->second, x, 4)) continue;
            // With an end the visit is no longer open and drops out; with a NULL end the write
            // only brings newer values.
            if (!x[0].isNull()) {
                open.erase(it);
                continue;
            }
            it->second.lastMs = x[1].toLongLong();
            it->second.bestRssi = x[2].toInt();
            it->second.reports = x[3].toLongLong();
        }
    }
    // Applied after the queue, as writeOn() does, so that progress finds a visit opened by a write
    // still waiting.
    for (const Write& w : m_progress) {
        const QVariantList& x = w.values;
        const auto it = open.find(x.value(3).toString().toUtf8());
        if (it == open.end() || !same(it->second, x, 3)) continue;
        it->second.lastMs = x[0].toLongLong();
        it->second.bestRssi = x[1].toInt();
        it->second.reports = x[2].toLongLong();
    }
    QList<Visit> out;
    // The map is ordered by tag, so the list comes in uid order, as the plain query gives it.
    for (auto& [uid, v] : open) out << v;
    return out;
}

// Finds visits that share a moment with the span from fromMs up to, but not including, toMs. For
// 100 to 200 a visit that ended at 100 or began at 200 is left out, and one from 50 to 101 is in.
// It reads the database alone, without the writes still waiting.
QList<Visit> History::visits(const QByteArray& uid, std::int64_t fromMs, std::int64_t toMs) {
    return ask<Visit>(QStringLiteral("SELECT %1 FROM visits WHERE uid = ? AND entered_ms < ? AND "
                                     "(left_ms IS NULL OR left_ms > ?) ORDER BY entered_ms")
                          .arg(QLatin1String(kVisitColumns)),
                      {QString::fromUtf8(uid), qint64(toMs), qint64(fromMs)}, visitOf);
}

// A visit counts from its entry up to, but not including, its end: a tag that moves from A to B at
// 200 is at 200 found in B and not in A.
QList<Visit> History::zoneAt(const QString& zone, std::int64_t atMs) {
    return ask<Visit>(QStringLiteral("SELECT %1 FROM visits WHERE zone = ? AND entered_ms <= ? AND "
                                     "(left_ms IS NULL OR left_ms > ?) ORDER BY uid")
                          .arg(QLatin1String(kVisitColumns)),
                      {zone, qint64(atMs), qint64(atMs)}, visitOf);
}

QList<Event> History::openAlarms(const QStringList& kinds, int limit) {
    QStringList marks;
    QVariantList values;
    // One question mark per kind, so two kinds give "IN (?,?)". The kinds are bound as values and
    // do not become part of the statement's text.
    for (const QString& k : kinds) {
        marks << QStringLiteral("?");
        values << k;
    }
    values << limit;
    return eventRows(QStringLiteral("SELECT id, at_ms, kind, uid, zone, gateway, detail, acked_by, acked_ms FROM "
                                    "events WHERE acked_by IS NULL AND kind IN (%1) ORDER BY at_ms DESC, id DESC "
                                    "LIMIT ?")
                         .arg(marks.join(u',')),
                     values);
}

// An empty kind or zone leaves that condition out. Each value is added right after its condition,
// because binding goes by position. sinceMs itself is included, and the id settles the order of
// events with the same time.
QList<Event> History::events(std::int64_t sinceMs, const QString& kind, const QString& zone, int limit,
                             bool newestFirst) {
    QString sql = QStringLiteral("SELECT id, at_ms, kind, uid, zone, gateway, detail, acked_by, acked_ms FROM events "
                                 "WHERE at_ms >= ?");
    QVariantList values{qint64(sinceMs)};
    if (!kind.isEmpty()) {
        sql += QStringLiteral(" AND kind = ?");
        values << kind;
    }
    if (!zone.isEmpty()) {
        sql += QStringLiteral(" AND zone = ?");
        values << zone;
    }
    sql += newestFirst ? QStringLiteral(" ORDER BY at_ms DESC, id DESC LIMIT ?")
                       : QStringLiteral(" ORDER BY at_ms, id LIMIT ?");
    values << limit;
    return eventRows(sql, values);
}

// Both questions about events select the same nine columns in this order. An event nobody has
// acknowledged comes back with an empty ackedBy and ackedMs at 0.
QList<Event> History::eventRows(const QString& sql, const QVariantList& values) {
    return ask<Event>(sql, values, [](const QSqlQuery& q) {
        Event e;
        e.id = q.value(0).toLongLong();
        e.atMs = q.value(1).toLongLong();
        e.kind = q.value(2).toString();
        e.uid = q.value(3).toString().toUtf8();
        e.zone = q.value(4).toString();
        e.gateway = q.value(5).toString();
        e.detail = q.value(6).toString();
        e.ackedBy = q.value(7).toString();
        e.ackedMs = q.value(8).toLongLong();
        return e;
    });
}

// Gives the outages still running and those that ended at sinceMs or later, so one that began long
// before is included.
QList<Outage> History::outages(std::int64_t sinceMs) {
    return ask<Outage>(QStringLiteral("SELECT gateway, what, began_ms, ended_ms FROM outages WHERE ended_ms IS NULL "
                                      "OR ended_ms >= ? ORDER BY began_ms"),
                       {qint64(sinceMs)}, [](const QSqlQuery& q) {
                           Outage o{q.value(0).toString(), q.value(1).toString(), q.value(2).toLongLong(), {}};
                           if (!q.value(3).isNull()) o.endedMs = q.value(3).toLongLong();
                           return o;
                       });
}

// The latest by entry, whether it is open or ended. Empty also when the question failed;
// m_lastError tells the two apart.
std::optional<Visit> History::lastVisit(const QByteArray& uid) {
    const QList<Visit> found =
        ask<Visit>(QStringLiteral("SELECT %1 FROM visits WHERE uid = ? ORDER BY entered_ms DESC LIMIT 1")
                       .arg(QLatin1String(kVisitColumns)),
                   {QString::fromUtf8(uid)}, visitOf);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

// Goes by the visits in the database: a tag whose first visit still waits, or whose visits have
// been pruned, is not known.
bool History::knowsTag(const QByteArray& uid) {
    const QList<int> found = ask<int>(QStringLiteral("SELECT 1 FROM visits WHERE uid = ? LIMIT 1"),
                                      {QString::fromUtf8(uid)}, [](const QSqlQuery&) { return 1; });
    return !found.isEmpty();
}

// who and atMs go in as the caller's and come back as those that stand, which differ when someone
// else was first. This is written directly and not through the queue, so the outcome is known on
// return.
bool History::acknowledge(std::int64_t id, QString* who, std::int64_t* atMs) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString sql =
        QStringLiteral("UPDATE events SET acked_by = ?, acked_ms = ? WHERE id = ? AND acked_by IS NULL");
    QSqlQuery q(db);
    // Holds q by reference, so after q is made anew below the same steps run over the new
    // connection.
    const auto tried = [&] {
        q.prepare(sql);
        q.addBindValue(*who);
        q.addBindValue(qint64(*atMs));
        q.addBindValue(qint64(id));
        return q.exec();
    };
    // Over a new connection when this one failed (a server restarted: the writes reconnect on
    // their own thread).
    if (!tried()) {
        QString why;
        // Without a writer no new connection is tried, as that would discard an in-memory
        // database; why is then empty and the first query's own error is reported.
        if (!m_writer || !connectTo(m_connection, m_o, &why)) {
            m_lastError = why.isEmpty() ? q.lastError().text().trimmed() : why;
            return false;
        }
        db = QSqlDatabase::database(m_connection, false);
        // The old query belongs to the connection that was closed, so it is replaced before the
        // second try.
        q = QSqlQuery(db);
        if (!tried()) {
            m_lastError = q.lastError().text().trimmed();
            return false;
        }
    }
    // The condition on acked_by makes the database decide between two users at once: one update
    // changes the row, the other changes none and goes on to read the first one's name.
    if (q.numRowsAffected() > 0) return true;
    // Acknowledged before (or no such event): the first acknowledgement stands.
    QSqlQuery first(db);
    first.prepare(QStringLiteral("SELECT acked_by, acked_ms FROM events WHERE id = ?"));
    first.addBindValue(qint64(id));
    if (!first.exec()) {
        m_lastError = first.lastError().text().trimmed();
        return false;
    }
    // No row means there is no such event. m_lastError is left as it was, since the database did
    // not fail.
    if (!first.next()) return false;
    *who = first.value(0).toString();
    *atMs = first.value(1).toLongLong();
    return true;
}

} // namespace site
