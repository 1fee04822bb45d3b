#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace mqtt {
class QueueJournal;
}

// The site's history in a real database through Qt SQL: SQLite by default (one file, WAL, no
// server), PostgreSQL for a shared server. Kept: zone visits (room changes only, never every
// report), events and alarms, gateway and reader outages; older than the retention they go.
// The schema carries its version and is migrated at open, step by step, each step in a
// transaction.
//
// Writes are queued and written together in one transaction, by flush() (which waits for it) or
// on the history's own thread by flushLater() (which never waits: a slow server or a full disk
// holds no answer of the service's). When the database is
// away (a server stopped, a disk full) they wait in a bounded queue, the outage said once, and
// are written when it is back; beyond the bound the oldest go, counted and said. With a journal
// file they are also on the disk (the MQTT client's journal format), so a kill loses none of them
// but the last 200 ms.
namespace site {

struct Visit {
    QByteArray uid;
    QString zone;
    std::int64_t enteredMs = 0;
    std::optional<std::int64_t> leftMs; // open while the tag is there
    std::int64_t lastMs = 0;            // its last report in the zone (as far as written)
    int bestRssi = 0;
    std::int64_t reports = 0;
};

struct Event {
    std::int64_t id = 0;
    std::int64_t atMs = 0;
    QString kind; // entered, left, away, back, tamper, battery_low, reader_down, reader_up, gateway_offline, ...
    QByteArray uid;
    QString zone;
    QString gateway;
    QString detail;
    QString ackedBy;
    std::int64_t ackedMs = 0;
};

struct Outage {
    QString gateway;
    QString what; // "gateway" or "reader"
    std::int64_t beganMs = 0;
    std::optional<std::int64_t> endedMs;
};

// Why an SQLite database's file can never be used (a folder that is not there, a FIFO, a device,
// a folder in its place), or nothing; nothing for a PostgreSQL server.
std::optional<QString> SqliteFileFault(const QString& database);

class History {
public:
    static constexpr int kSchemaVersion = 3;

    struct Options {
        // "sqlite:PATH" (or a plain path) or "postgresql://USER@HOST[:PORT]/DB".
        QString database;
        QByteArray password; // PostgreSQL's, from a file; never logged
        int retentionDays = 365;
        std::size_t bound = 100000; // writes that may wait while the database is away
        // A journal of the writes not yet in the database (empty: none): a kill or a power cut
        // while the database is away loses at most the last 200 ms of them; the next start
        // writes them first.
        QString journal;
    };

    explicit History(Options options);
    ~History(); // what the database's thread is writing is waited for
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Connects and migrates the schema to this version. False with a reason (a database that
    // refuses, a schema newer than this program knows).
    bool open(QString* error);
    bool isPostgres() const { return m_postgres; }
    int schemaVersion();

    // Writes, queued.
    void visitOpened(const Visit& v);
    // The visit's end (left set): its last report, best RSSI and reports as they ended.
    void visitUpdated(const Visit& v);
    // An open visit's last report, best RSSI and reports so far, so a restart finds them: only the
    // newest of each visit waits (a long outage keeps one write per visit, not one per tick), and
    // it never touches the visit's end.
    void visitProgress(const Visit& v);
    // Queued with its number, which is returned: the event is sent with it before it is written.
    std::int64_t event(const Event& e);
    void outageBegan(const Outage& o);
    void outageEnded(const Outage& o);
    // Writes what waits in one transaction (after the one in progress on the database's thread,
    // if any). False when the database refused: everything waits for the next call (reconnecting
    // first).
    bool flush();
    // Takes the answer of the last batch, if it came, and hands what waits to the database's own
    // thread (written here when the database is in memory). Never waits for the database.
    void flushLater();
    std::size_t waiting() const {
        return m_queue.size() + std::size_t(m_progress.size()) + m_sentQueue.size() +
               std::size_t(m_sentProgress.size());
    }
    // Writes the database refused as impossible (a second open visit of a tag, two visits of a
    // tag at one moment): given up, counted and said, so they never hold back the rest.
    std::uint64_t refusedWrites() const { return m_refused; }
    std::uint64_t droppedWrites() const { return m_dropped; }
    bool away() const { return m_away; }
    // Deletes what ended before the retention (now - retentionDays). Rows deleted, or -1.
    int prune(std::int64_t nowMs);
    // The same, with the next batch on the database's thread.
    void pruneLater(std::int64_t nowMs) { m_pruneBefore = cutoff(nowMs); }

    // Questions (each on the data written so far).
    // The open visits, one per tag: those written, with the writes still waiting applied (the
    // visits a run before opened or closed while the database was away count as they will be).
    QList<Visit> openVisits();
    QList<Visit> visits(const QByteArray& uid, std::int64_t fromMs, std::int64_t toMs);
    QList<Visit> zoneAt(const QString& zone, std::int64_t atMs);
    // Oldest first, or the newest first (the limit then keeps the newest).
    QList<Event> events(std::int64_t sinceMs, const QString& kind, const QString& zone, int limit,
                        bool newestFirst = false);
    // The alarms (kinds) nobody acknowledged, whatever their age, the newest first.
    QList<Event> openAlarms(const QStringList& kinds, int limit);
    QList<Outage> outages(std::int64_t sinceMs);
    bool knowsTag(const QByteArray& uid);
    // The tag's latest visit, open or ended.
    std::optional<Visit> lastVisit(const QByteArray& uid);
    // Acknowledges an event: who and when; an event acknowledged already keeps its first
    // acknowledgement (*who and *atMs then tell it). False when there is no such event.
    bool acknowledge(std::int64_t id, QString* who, std::int64_t* atMs);

    QString lastError() const { return m_lastError; }
    void clearError() { m_lastError.clear(); }

private:
    struct Write {
        QString sql;
        QVariantList values;
        std::uint64_t id = 0; // in the journal
    };
    // What the writing of one batch came to.
    struct Written {
        bool ok = false;
        QString error;
        QList<std::pair<std::uint64_t, QString>> givenUp; // writes refused as impossible: id, why
    };
    class Writer; // the database's own thread, with its own connection

    void queue(QString sql, QVariantList values);
    // Beyond the bound the oldest waiting write goes, counted and said once.
    void keepBound();
    // A visit's key in the waiting progress.
    static QString progressKey(const QVariantList& values);
    // Writes a batch over a connection (opened, and the schema migrated, when *broken): the
    // database's thread's work, or this one's without it.
    static Written writeOn(const QString& connection, const Options& o, bool* broken, std::deque<Write> queue,
                           const QList<Write>& progress, std::int64_t pruneBefore);
    // What waits handed to be written (nothing when a batch is already out).
    void hand();
    // The answer of the batch handed (waiting for it, or not): written, or back in the queue.
    std::optional<Written> answer(bool wait);
    bool takeIn(Written w);
    std::int64_t cutoff(std::int64_t nowMs) const { return nowMs - std::int64_t(m_o.retentionDays) * 86400000; }
    // A question on this thread's connection, asked again over a new one when it failed (a
    // server restarted: the database's thread reconnects on its own).
    template <class T, class F>
    QList<T> ask(const QString& sql, const QVariantList& values, F take);
    QList<Event> eventRows(const QString& sql, const QVariantList& values);

    Options m_o;
    QString m_connection;
    bool m_postgres = false;
    bool m_away = false;
    std::deque<Write> m_queue;
    QHash<QString, Write> m_progress; // by visit
    std::uint64_t m_refused = 0;
    std::unique_ptr<mqtt::QueueJournal> m_journal;
    std::uint64_t m_nextId = 0;
    std::int64_t m_nextEventId = 1;
    std::uint64_t m_dropped = 0;
    QString m_lastError;
    bool m_broken = false; // this thread's connection, when it writes (an in-memory database)
    std::unique_ptr<Writer> m_writer;
    bool m_sending = false;        // a batch is out
    std::deque<Write> m_sentQueue; // the batch out, kept until its answer
    QList<Write> m_sentProgress;
    std::optional<Written> m_inlineAnswer;
    std::int64_t m_pruneBefore = 0;
};

} // namespace site
