#include "reading/read_log.h"

#include "reading/logging.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace reading {

QByteArray TrimField(const QByteArray& text) {
    int b = 0;
    int e = int(text.size());
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.mid(b, e - b);
}

QByteArray FormatReadLogLine(int record, const TTagReport& r, const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second(), t.msec());
    const auto field = [](const QByteArray& text, int width) {
        const QByteArray f = TrimField(text);
        return f.size() >= width ? f : QByteArray(width - f.size(), ' ') + f;
    };
    QByteArray line;
    line.reserve(160);
    line += field(QByteArray::number(record).rightJustified(10, '0'), 10) + ',';
    line += field(r.UID, 16) + ',';
    line += field(QByteArray::number(r.RSSI), 3) + ',';
    line += field(QByteArray::number(r.LQI), 3) + ',';
    line += field(r.DI, 25) + ',';
    line += field(r.T1, 25) + ',';
    line += field(r.T2, 25) + ',';
    line += field(QByteArray(stamp), 17);
    line += "\r\n";
    return line;
}

QString FolderPart(const QString& path) {
    const qsizetype cut = std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\')});
    return cut < 0 ? QString() : path.left(cut + 1);
}

// Puts written lines on the disk, in order, away from the caller's thread. The caller raises
// the written count after each write; the syncer syncs until the synced count has caught up.
struct ReadLog::Syncer {
    explicit Syncer(int fd) : fd(fd), thread([this] { run(); }) {}
    ~Syncer() { finish(); }
    // Syncs what is still unsynced, ends the thread and returns the first failure (0: none).
    int finish() {
        if (thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            wake.notify_one();
            thread.join();
        }
        return failure.load();
    }
    void written() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++writtenCount;
        }
        wake.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || syncedCount < writtenCount; });
            if (syncedCount == writtenCount && stopping) return;
            const std::uint64_t target = writtenCount;
            lock.unlock();
            // Files on a medium without a sync (a pipe, a terminal, /dev/null) need none.
            const int error = ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
            lock.lock();
            if (error != 0 && failure.load() == 0) {
                failure.store(error);
                qCWarning(lcReading) << "log lines did not reach the disk:" << std::strerror(error);
            }
            syncedCount = target;
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint64_t writtenCount = 0;
    std::uint64_t syncedCount = 0;
    bool stopping = false;
    std::atomic<int> failure{0};
    std::thread thread; // last: started when the rest is ready
};

ReadLog::ReadLog() = default;

ReadLog::~ReadLog() { CloseReadLog(); }

int ReadLog::failure() const {
    if (m_writeFailure != 0) return m_writeFailure;
    return m_syncer ? m_syncer->failure.load() : 0;
}

ReadLog::OpenResult ReadLog::OpenReadLog(bool autoSave, const QString& path) {
    if (!autoSave || isOpen()) {
        if (!autoSave) {
            CloseReadLog();
            return OpenResult::NotUsed;
        }
        return OpenResult::Opened;
    }
    m_openFailure.clear();
    const QString folder = FolderPart(path);
    if (folder.isEmpty()) {
        m_openFailure = QStringLiteral("the file name has no folder part");
        return OpenResult::Error;
    }
    QString dir = folder;
    while (dir.size() > 1 && (dir.endsWith(u'/') || dir.endsWith(u'\\'))) dir.chop(1);
    if (!dir.isEmpty()) QDir().mkpath(dir); // a folder that cannot be made shows in the open
    m_record = 1;
    m_writeFailure = 0;
    const QByteArray name = QFile::encodeName(path);
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_openFailure = QString::fromLocal8Bit(std::strerror(errno));
        return OpenResult::OpenFailed;
    }
    endWithWholeLine(name);
    m_syncer = std::make_unique<Syncer>(m_fd);
    return OpenResult::Opened;
}

void ReadLog::endWithWholeLine(const QByteArray& name) {
    // A file that ends inside a line (a power cut during a write, a line written by an older
    // version on a full disk) would glue this run's first line to that fragment. A fragment no
    // longer than a log line is a torn record and goes; anything longer is not ours to cut, and
    // this run starts on a line of its own instead.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    constexpr off_t kLookBack = 256;
    const off_t from = std::max<off_t>(0, st.st_size - kLookBack);
    char tail[kLookBack];
    const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (reader < 0) return;
    const ssize_t n = ::pread(reader, tail, size_t(st.st_size - from), from);
    ::close(reader);
    if (n <= 0 || tail[n - 1] == '\n') return;
    ssize_t lastNewline = n - 1;
    while (lastNewline >= 0 && tail[lastNewline] != '\n') --lastNewline;
    const off_t keep = lastNewline >= 0 ? from + lastNewline + 1 : from == 0 ? 0 : -1;
    if (keep >= 0 && st.st_size - keep <= kLogLineLength) {
        qCWarning(lcReading) << "the log ended inside a line;" << (st.st_size - keep) << "bytes of a torn line removed";
        if (::ftruncate(m_fd, keep) == 0) return;
    }
    static const char kLineEnd[] = "\r\n";
    if (::write(m_fd, kLineEnd, 2) != 2) qCWarning(lcReading) << "could not end the log's last line";
}

bool ReadLog::AppendReadLog(const TTagReport& report, const QDateTime& when) {
    if (!isOpen()) return false;
    const auto start = std::chrono::steady_clock::now();
    struct Timed {
        std::int64_t& total;
        std::chrono::steady_clock::time_point start;
        ~Timed() {
            total +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        }
    } timed{m_appendNs, start};
    const QByteArray line = FormatReadLogLine(m_record, report, when);
    ++m_record;
    // One write per line: the kernel holds the whole line once the call returns. A line that does
    // not fit (a full disk, a size limit) is taken back whole, so the file ends with a whole line.
    const off_t lineStart = ::lseek(m_fd, 0, SEEK_END);
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_writeFailure = n < 0 ? errno : ENOSPC;
            qCWarning(lcReading) << "log line not written:" << std::strerror(m_writeFailure);
            if (done > 0 && (lineStart < 0 || ::ftruncate(m_fd, lineStart) != 0))
                qCWarning(lcReading) << "the part of the line written could not be taken back:" << std::strerror(errno);
            return false;
        }
        done += n;
    }
    // A file whose folder was removed takes writes that nobody can ever read.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0) {
        m_writeFailure = ENOENT;
        qCWarning(lcReading) << "log file removed with its folder; lines written to it are lost";
        return false;
    }
    m_syncer->written();
    return failure() == 0;
}

bool ReadLog::CloseReadLog() {
    if (m_fd < 0) return true;
    const int syncFailure = m_syncer->finish();
    m_syncer.reset();
    if (m_writeFailure == 0) m_writeFailure = syncFailure;
    const bool ok = m_writeFailure == 0;
    ::close(m_fd);
    m_fd = -1;
    return ok;
}

} // namespace reading
