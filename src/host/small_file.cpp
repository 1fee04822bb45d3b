/*
 * Opens the path once and makes each check on that one descriptor: its type, then its reported
 * size, then the count of bytes really read. ReadSmallFile does the work and hands back either the
 * bytes or a reason; CheckSmallFile runs the same read and keeps only the reason.
 */
#include "host/small_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {
QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    return QStringLiteral("not a plain file");
}

QString systemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
} // namespace

std::optional<QByteArray> ReadSmallFile(const QString& path, qint64 maxBytes, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOCTTY keeps a
    // terminal named here from becoming the program's controlling terminal.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemReason(errno));
        return std::nullopt;
    }
    // Closes the descriptor on each return below. The error texts are built before the return, so
    // the close cannot change the errno they report.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the descriptor, not the path: what is checked is then what is read, even if the path is
    // replaced in between.
    if (::fstat(fd, &st) != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemReason(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is not a regular file (%2)").arg(path, kindOf(st.st_mode));
        return std::nullopt;
    }
    if (st.st_size > maxBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return std::nullopt;
    }
    QByteArray content;
    // One byte more than allowed, so that a full buffer proves the file too large: with maxBytes
    // 10, reading 11 bytes fails below and 10 pass.
    content.resize(qsizetype(maxBytes) + 1);
    qsizetype got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, systemReason(errno));
            return std::nullopt;
        }
        if (n == 0) break;
        got += n;
    }
    // A file that grew while it was read (/proc files report a size of 0) is still bounded.
    if (got > maxBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
        return std::nullopt;
    }
    content.truncate(got);
    return content;
}

QString CheckSmallFile(const QString& path, qint64 maxBytes) {
    QString error;
    return ReadSmallFile(path, maxBytes, &error) ? QString() : error;
}

} // namespace host
