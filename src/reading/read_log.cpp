#include "reading/read_log.h"

#include <QDir>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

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
    const qsizetype cut = std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
    return cut < 0 ? QString() : path.left(cut + 1);
}

ReadLog::~ReadLog() { CloseReadLog(); }

ReadLog::OpenResult ReadLog::OpenReadLog(bool autoSave, const QString& path) {
    if (!autoSave || isOpen()) {
        if (!autoSave) {
            CloseReadLog();
            return OpenResult::NotUsed;
        }
        return OpenResult::Opened;
    }
    const QString folder = FolderPart(path);
    if (folder.isEmpty()) return OpenResult::Error;
    QString dir = folder;
    while (dir.size() > 1 && (dir.endsWith(u'/') || dir.endsWith(u'\\'))) dir.chop(1);
    if (!dir.isEmpty()) QDir().mkpath(dir); // a folder that cannot be made shows in the open
    m_record = 1;
    const QByteArray name = QFile::encodeName(path);
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return m_fd >= 0 ? OpenResult::Opened : OpenResult::OpenFailed;
}

bool ReadLog::AppendReadLog(const TTagReport& report, const QDateTime& when) {
    if (!isOpen()) return false;
    const QByteArray line = FormatReadLogLine(m_record, report, when);
    ++m_record;
    // One write per line: the kernel holds the whole line once the call returns, so a crash or a
    // kill loses nothing; the data sync then puts it on the disk, so a power cut loses nothing.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return ::fdatasync(m_fd) == 0 || errno == EINVAL || errno == EROFS;
}

void ReadLog::CloseReadLog() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}
