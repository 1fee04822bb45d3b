/*
 * Keeps a queue of messages in an append-only file and rebuilds the queue from it at start. open()
 * reads the file back through Replay(), numbers what still waits from 1 and has rewrite() put just
 * that into a fresh file. From then on queued() and left() add records to m_buffer, and flush(),
 * or take() followed by write(), appends them through m_fd. QueuedRecord() and LeftRecord() make
 * the bytes that Replay() parses, so a change on one side needs the same change on the other.
 */
#include "mqtt/queue_journal.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtt {

namespace {
// The queue file of the earlier form: written whole at a clean stop.
const QByteArray kSnapshotMagic = "quavi-mqtt-queue 1";
constexpr qint64 kMaxFileBytes = qint64(1) << 31;
// A record: kind ('Q' queued, 'L' left), its length (u32, little-endian, the body's), the body,
// and a check of kind, length and body (FNV-1a, 32 bits).
constexpr char kQueued = 'Q';
constexpr char kLeft = 'L';

// XORs before it multiplies, which is the 1a order; with the two steps swapped, the checks in
// existing files would no longer match.
std::uint32_t fnv(const char* data, qsizetype n, std::uint32_t h = 2166136261u) {
    for (qsizetype i = 0; i < n; ++i) {
        h ^= std::uint8_t(data[i]);
        h *= 16777619u;
    }
    return h;
}

void putU32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
void putU64(QByteArray& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xff);
}
// Starts at the highest byte, which is the last one, and shifts it up: 16 00 00 00 in hex gives
// 22. bytes may be 8 at most.
std::uint64_t getU(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(p[i]);
    return v;
}

// Adds 9 bytes to the body: 1 for the kind, 4 for the length and 4 for the check. The check is
// taken over out as it stands, so it must be put last.
QByteArray record(char kind, const QByteArray& body) {
    QByteArray out;
    out.reserve(body.size() + 9);
    out += kind;
    putU32(out, std::uint32_t(body.size()));
    out += body;
    putU32(out, fnv(out.constData(), out.size()));
    return out;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}
} // namespace

// The fixed part of the body is 17 bytes: id 8, retain 1 and two lengths of 4. Topic "a/b" with
// payload "hi" makes a body of 22 and a record of 31 bytes.
QByteArray QueueJournal::QueuedRecord(std::uint64_t id, const QByteArray& topic, const QByteArray& payload,
                                      bool retain) {
    QByteArray body;
    body.reserve(17 + topic.size() + payload.size());
    putU64(body, id);
    body += char(retain ? 1 : 0);
    putU32(body, std::uint32_t(topic.size()));
    body += topic;
    putU32(body, std::uint32_t(payload.size()));
    body += payload;
    return record(kQueued, body);
}

QByteArray QueueJournal::LeftRecord(std::uint64_t id) {
    QByteArray body;
    putU64(body, id);
    return record(kLeft, body);
}

std::vector<QueueJournal::Entry> QueueJournal::Replay(const QByteArray& records, qsizetype* readable) {
    std::map<std::uint64_t, Entry> pending; // by id, which is the order they were queued in
    qsizetype at = 0;
    const char* d = records.constData();
    const qsizetype n = records.size();
    // 9 bytes is the smallest record, one with an empty body. Each break below leaves at on the
    // start of the record that failed, so *readable does not count any part of it.
    while (n - at >= 9) {
        const char kind = d[at];
        const std::uint64_t length = getU(d + at + 1, 4);
        // The length is compared with what remains before it is used, so neither the check nor the
        // body is read past the end.
        if ((kind != kQueued && kind != kLeft) || length > std::uint64_t(n - at - 9)) break;
        const qsizetype end = at + 5 + qsizetype(length);
        if (std::uint32_t(getU(d + end, 4)) != fnv(d + at, end - at)) break;
        const char* body = d + at + 5;
        if (kind == kLeft) {
            if (length != 8) break;
            pending.erase(getU(body, 8));
        } else {
            if (length < 17) break;
            Entry e;
            e.id = getU(body, 8);
            e.retain = body[8] != 0;
            const std::uint64_t topicLength = getU(body + 9, 4);
            if (topicLength > length - 17) break;
            e.topic = QByteArray(body + 13, qsizetype(topicLength));
            const std::uint64_t payloadLength = getU(body + 13 + topicLength, 4);
            // Topic and payload must fill the body exactly: with length 22 and a topic of 3, only
            // a payload length of 2 passes.
            if (payloadLength != length - 17 - topicLength) break;
            e.payload = QByteArray(body + 17 + topicLength, qsizetype(payloadLength));
            // A second record with the same id replaces the first.
            pending[e.id] = std::move(e);
        }
        at = end + 4;
    }
    *readable = at;
    std::vector<Entry> out;
    out.reserve(pending.size());
    for (auto& [id, e] : pending) out.push_back(std::move(e));
    return out;
}

QueueJournal::~QueueJournal() {
    QString ignored;
    flush(true, &ignored);
    if (m_fd >= 0) ::close(m_fd);
}

bool QueueJournal::open(const QString& path, std::vector<Entry>* pending, QString* note, QString* error) {
    m_path = path;
    QByteArray content;
    QFile file(path);
    if (file.exists()) {
        if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("queue file %1: %2")
                         .arg(path, file.error() != QFile::NoError ? file.errorString()
                                                                   : QStringLiteral("not a regular file of its size"));
            return false;
        }
        content = file.readAll();
        file.close();
    }
    std::vector<Entry> entries;
    if (content.startsWith(kMagic)) {
        qsizetype readable = 0;
        const QByteArray records = content.mid(kMagic.size());
        entries = Replay(records, &readable);
        if (readable < records.size())
            *note = QStringLiteral("mqtt: queue file %1: its last %2 bytes were cut short or damaged (a kill or a "
                                   "power cut during a write) and are left out")
                        .arg(path)
                        .arg(records.size() - readable);
    } else if (!content.isEmpty()) {
        // The earlier form, or something else: read whole, or kept aside and never overwritten.
        QDataStream in(content);
        QByteArray magic;
        quint64 count = 0;
        in >> magic >> count;
        std::vector<Entry> kept;
        // Ends at the first stream error, so a huge count read from foreign content does not keep
        // the loop going; the size test below then rejects it, as it does a count above 10000000.
        for (quint64 i = 0; i < count && in.status() == QDataStream::Ok && i < 10000000; ++i) {
            Entry e;
            in >> e.topic >> e.payload >> e.retain;
            kept.push_back(std::move(e));
        }
        if (magic == kSnapshotMagic && in.status() == QDataStream::Ok && kept.size() == count) {
            entries = std::move(kept);
        } else {
            const QString aside = path + QStringLiteral(".damaged");
            // An earlier .damaged file has to go first, as QFile::rename() does not overwrite. The
            // move comes before rewrite() puts a new journal at path.
            QFile::remove(aside);
            QFile::rename(path, aside);
            *note = QStringLiteral("mqtt: queue file %1 cannot be read; moved to %2").arg(path, aside);
        }
    }
    // Entries of the earlier form carry no id, and those of a journal have gaps where messages
    // left: ids 4 and 9 become 1 and 2. The rewriting must follow, so that the file holds the same
    // ids as *pending.
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].id = i + 1;
    if (!rewrite(entries, error)) return false;
    *pending = std::move(entries);
    return true;
}

bool QueueJournal::rewrite(const std::vector<Entry>& entries, QString* error) {
    // Written beside and renamed over: the old file stays whole until the new one is.
    const QString temp = m_path + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temp);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QByteArray bytes = kMagic;
    for (const Entry& e : entries) bytes += QueuedRecord(e.id, e.topic, e.payload, e.retain);
    // The order matters: the data is synced before the rename, so the real name does not come to
    // stand for content the disk lacks. A failure up to the rename leaves the old file and m_fd as
    // they were.
    if (fd < 0 || !writeAll(fd, bytes) || ::fdatasync(fd) != 0 ||
        ::rename(name.constData(), QFile::encodeName(m_path).constData()) != 0) {
        *error = QStringLiteral("queue file %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0) ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    ::close(fd);
    // The old descriptor still points to the file that was replaced; records appended there would
    // be lost.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_fd < 0) {
        *error = QStringLiteral("queue file %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_written = std::uint64_t(bytes.size());
    // The entries given must already reflect the gathered records, which are dropped here.
    m_buffer.clear();
    return true;
}

void QueueJournal::queued(std::uint64_t id, const QByteArray& topic, const QByteArray& payload, bool retain) {
    m_buffer += QueuedRecord(id, topic, payload, retain);
}

void QueueJournal::left(std::uint64_t id) { m_buffer += LeftRecord(id); }

void QueueJournal::drained() {
    if (m_fd < 0 || size() == std::uint64_t(kMagic.size())) return;
    // With the queue empty, the gathered records speak only of messages that are gone.
    m_buffer.clear();
    if (::ftruncate(m_fd, kMagic.size()) == 0) m_written = std::uint64_t(kMagic.size());
}

bool QueueJournal::flush(bool sync, QString* error) { return write(take(), sync, error); }

bool QueueJournal::write(const QByteArray& records, bool sync, QString* error) {
    if (m_fd < 0) return false;
    if (!records.isEmpty()) {
        const off_t before = ::lseek(m_fd, 0, SEEK_END);
        if (!writeAll(m_fd, records)) {
            // A record cut short would hide every later one: the file ends where it ended.
            if (before >= 0 && ::ftruncate(m_fd, before) != 0) {
            }
            if (!m_failing)
                *error = QStringLiteral("queue file %1: %2; waiting messages are kept in memory only")
                             .arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
            m_failing = true;
            return false;
        }
        m_written += std::uint64_t(records.size());
        m_failing = false;
    }
    // Runs with empty records too, since bytes written by an earlier call without sync may still
    // wait for it. EINVAL, from a file that cannot be synced, counts as success.
    if (sync && ::fdatasync(m_fd) != 0 && errno != EINVAL) {
        if (!m_failing)
            *error = QStringLiteral("queue file %1: %2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        m_failing = true;
        return false;
    }
    return true;
}

bool QueueJournal::rewriteWith(const std::vector<Entry>& live, QString* error) {
    const bool ok = rewrite(live, error);
    // Set after a failure too, so that the next attempt waits for more growth. 40 MiB still
    // waiting puts the limit at 80 MiB; 1 MiB leaves it at 64 MiB.
    m_rewriteAt = std::max(kRewriteFrom, 2 * size());
    return ok;
}

} // namespace mqtt
