#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace mqtt {

// The publisher's queue on the disk, kept as it changes, so that a kill, a watchdog abort or a
// power cut loses at most what the last 200 ms queued. An append-only file: a record for each
// message queued (its id, topic, payload, retain flag) and one for each message that left the
// queue (delivered or dropped), each record with its length and a check. At start the file is
// read back: what was queued and did not leave goes first, in order; a record cut short or with a
// wrong check ends the reading there (a torn tail: what follows it cannot be trusted), and the
// file is written anew with what is pending. Emptied when the queue drains; written anew, with
// only what waits, when it grows beyond what waits by far.
//
// Not thread-safe: the publisher calls it under its lock. Records are gathered in memory by
// queued() and left(); flush() writes them (one write) and syncs them when a sync is due.
class QueueJournal {
public:
    struct Entry {
        std::uint64_t id = 0;
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };

    static constexpr int kSyncEveryMs = 200;
    static inline const QByteArray kMagic = "quavi-mqtt-journal 1\n";

    ~QueueJournal();

    // Opens path (created when absent) and reads what is pending into *pending, ids 1 to n; the
    // next id queued is n + 1. A queue file of the earlier form (written whole at a clean stop)
    // is read too. *note tells what was cut or converted, if anything. False with *error when the
    // file cannot be opened or written.
    bool open(const QString& path, std::vector<Entry>* pending, QString* note, QString* error);

    void queued(std::uint64_t id, const QByteArray& topic, const QByteArray& payload, bool retain);
    void left(std::uint64_t id);
    // The queue is empty: the file goes back to its header.
    void drained();
    // Writes what was gathered; with sync, puts it on the disk (fdatasync). False when a write
    // failed (the disk is full): *error says why, once.
    bool flush(bool sync, QString* error);
    // The same in two steps, so that the writing needs no lock: take() the gathered records
    // (under the caller's lock), then write() them (outside it, on the one thread that writes).
    QByteArray take() { return std::exchange(m_buffer, QByteArray()); }
    bool write(const QByteArray& records, bool sync, QString* error);
    // Bytes in the file (written and gathered) and bytes of messages still pending.
    std::uint64_t size() const { return m_written + std::uint64_t(m_buffer.size()); }
    // True when the file has grown so far (during a long outage: records of messages long gone)
    // that it should be written anew with only what waits: from 64 MiB on, and then again when
    // it has doubled since its last writing anew.
    bool wantsRewrite() const { return size() >= m_rewriteAt; }
    // Writes the file anew with only these entries (what waits now, under the caller's lock).
    bool rewriteWith(const std::vector<Entry>& live, QString* error);

    // The records of a file's content after the header: what is pending, in order, and where the
    // readable part ends (a torn or damaged tail starts there). For tests and fuzzing.
    static std::vector<Entry> Replay(const QByteArray& records, qsizetype* readable);
    static QByteArray QueuedRecord(std::uint64_t id, const QByteArray& topic, const QByteArray& payload, bool retain);
    static QByteArray LeftRecord(std::uint64_t id);

private:
    bool rewrite(const std::vector<Entry>& entries, QString* error);

    QString m_path;
    int m_fd = -1;
    QByteArray m_buffer;
    std::uint64_t m_written = 0;
    bool m_failing = false;
    static constexpr std::uint64_t kRewriteFrom = 64u << 20;
    std::uint64_t m_rewriteAt = kRewriteFrom;
};

} // namespace mqtt
