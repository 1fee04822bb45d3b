#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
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
// Writes are queued and written together by flush() in one transaction. When the database is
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

class History {
public:
    static constexpr int kSchemaVersion = 2;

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
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Connects and migrates the schema to this version. False with a reason (a database that
    // refuses, a schema newer than this program knows).
    bool open(QString* error);
    bool isPostgres() const { return m_postgres; }
    int schemaVersion();

    // Writes, queued.
    void visitOpened(const Visit& v);
    // The open visit's last report, best RSSI and reports so far (written now and then, so a
    // restart finds them), or its end.
    void visitUpdated(const Visit& v);
    void event(const Event& e);
    void outageBegan(const Outage& o);
    void outageEnded(const Outage& o);
    // Writes what waits in one transaction. False when the database refused: everything waits
    // for the next call (reconnecting first).
    bool flush();
    std::size_t waiting() const { return m_queue.size(); }
    std::uint64_t droppedWrites() const { return m_dropped; }
    bool away() const { return m_away; }
    // Deletes what ended before the retention (now - retentionDays). Rows deleted, or -1.
    int prune(std::int64_t nowMs);

    // Questions (each on the data written so far).
    QList<Visit> openVisits();
    QList<Visit> visits(const QByteArray& uid, std::int64_t fromMs, std::int64_t toMs);
    QList<Visit> zoneAt(const QString& zone, std::int64_t atMs);
    // Oldest first, or the newest first (the limit then keeps the newest).
    QList<Event> events(std::int64_t sinceMs, const QString& kind, const QString& zone, int limit,
                        bool newestFirst = false);
    QList<Outage> outages(std::int64_t sinceMs);
    bool knowsTag(const QByteArray& uid);
    // Acknowledges an event: who and when. False when there is no such event.
    bool acknowledge(std::int64_t id, const QString& who, std::int64_t atMs);

    QString lastError() const { return m_lastError; }

private:
    struct Write {
        QString sql;
        QVariantList values;
        std::uint64_t id = 0; // in the journal
    };
    void queue(QString sql, QVariantList values);
    bool connect(QString* error);
    bool migrate(QString* error);
    bool exec(const QString& sql, const QVariantList& values = {}, QString* error = nullptr);

    Options m_o;
    QString m_connection;
    bool m_postgres = false;
    bool m_away = false;
    std::deque<Write> m_queue;
    std::unique_ptr<mqtt::QueueJournal> m_journal;
    std::uint64_t m_nextId = 0;
    std::uint64_t m_dropped = 0;
    QString m_lastError;
};

} // namespace site
