#include "link/termios_serial_port.h"

#include "host/small_file.h"
#include "link/device_identity.h"
#include "link/line_setting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
speed_t speedFor(int baud) {
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return 0;
    }
}

// The line while the utility holds it: raw bytes both ways, 8 data bits, 1 stop bit, no
// hardware (RTS/CTS) or software (XON/XOFF) handshaking, no translation, receiver on, modem
// control lines ignored. A port left with handshaking by another program would otherwise send
// nothing over a three-wire cable. Rate and parity come from the line setting.
void makeRawLine(termios& t) {
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CMSPAR);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// An FTDI adapter holds a short reply for up to 16 ms unless asked for low latency.
void askLowLatency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &ss);
    }
}
} // namespace

QString OpenFailureText(int error, const QString& device) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return QStringLiteral("no such device: %1 (unplugged? is the COM mapping right?)").arg(device);
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied on %1: add the user to the group dialout "
                              "(sudo adduser $USER dialout) and log in again")
            .arg(device);
    case EBUSY: return QStringLiteral("%1 is in use by another program").arg(device);
    case ENOTTY: return QStringLiteral("not a serial device: %1").arg(device);
    default: return QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(error)));
    }
}

std::optional<qint64> LockFileOwner(const QByteArray& content) {
    // Text only when every byte is a digit or a blank: a binary number's bytes may read as digits
    // followed by zero bytes ("21\0\0" is 12594), which a text reading would take for 21.
    const bool text = !content.isEmpty() && std::all_of(content.begin(), content.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    qint64 owner = 0;
    if (text) {
        bool ok = false;
        owner = content.trimmed().toLongLong(&ok);
        if (!ok) return std::nullopt;
    } else if (content.size() == 4) {
        std::int32_t binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        owner = binary;
    }
    return owner > 0 ? std::optional<qint64>(owner) : std::nullopt;
}

QString DeviceHolders(const QString& device, qint64 lockOwner) {
    const QString target = QFileInfo(device).canonicalFilePath();
    QStringList holders;
    const auto describe = [](qint64 pid) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
        // The system keeps 15 characters of a name ("quavi-reader-si"): the program's own file
        // name, from its command line, is whole.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (name.size() == 15 && cmdline.open(QIODevice::ReadOnly)) {
            const QString program =
                QFileInfo(QString::fromLocal8Bit(cmdline.read(4096).split('\0').value(0))).fileName();
            if (program.startsWith(name)) name = program;
        }
        return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                              : QStringLiteral("%1 (process %2)").arg(name).arg(pid);
    };
    if (lockOwner > 0) holders << describe(lockOwner) + QStringLiteral(", by its lock file");
    if (!target.isEmpty()) {
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok || pid == getpid() || pid == lockOwner) continue;
            const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
            for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                if (QFileInfo(fds.filePath(fd)).symLinkTarget() != target) continue;
                holders << describe(pid);
                break;
            }
        }
    }
    return holders.join(QStringLiteral(", "));
}

QString TermiosSerialPort::inUseText(const QString& device, const QString& holders) {
    return holders.isEmpty() ? OpenFailureText(EBUSY, device)
                             : QStringLiteral("%1 is in use by another program: %2").arg(device, holders);
}

TermiosSerialPort::TermiosSerialPort(QString lockDir) : m_lockDir(std::move(lockDir)) {}

TermiosSerialPort::~TermiosSerialPort() { TermiosSerialPort::close(); }

QString TermiosSerialPort::lockFileFor(const QString& device) const {
    QString real = QFileInfo(device).canonicalFilePath();
    if (real.isEmpty()) real = device;
    if (real.startsWith(QStringLiteral("/dev/"))) real = real.mid(5);
    real.replace(u'/', u'_');
    return m_lockDir + QStringLiteral("/LCK..") + real;
}

QStringList TermiosSerialPort::lockFilesFor(const QString& device) const {
    // Other programs name their lock after the path they were given ("minicom -D
    // /dev/serial/by-id/usb-FTDI_...-port0" locks "LCK..usb-FTDI_...-port0"): every name on the
    // way to the device counts, as does this program's own name for the node.
    QStringList names = LinkChain(device);
    // The system's stable names of the node count too, when the user gave the node itself.
    const QString node = QFileInfo(device).canonicalFilePath();
    for (const char* folder : {"/dev/serial/by-id", "/dev/serial/by-path"})
        for (const QFileInfo& link :
             QDir(QString::fromLatin1(folder)).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
            if (!node.isEmpty() && link.isSymLink() && link.canonicalFilePath() == node) names << link.filePath();
    QStringList files{lockFileFor(device)};
    for (const QString& name : names) {
        const QString file = m_lockDir + QStringLiteral("/LCK..") + QFileInfo(name).fileName();
        if (!files.contains(file)) files << file;
    }
    return files;
}

bool TermiosSerialPort::lockLeavesDeviceFree(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) return true;
        // Owners write their process id as ten characters and a newline (HDB) or, on old
        // systems, as a 4-byte integer. Anything else in the lock folder (which all may write
        // to) under a lock's name, a FIFO or a device, is read without waiting, and not at all.
        QString unread;
        const std::optional<QByteArray> read = host::ReadSmallFile(file, 64, &unread);
        if (!read) {
            if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) return true; // gone meanwhile
            m_lockProblem = QStringLiteral("the lock file %1 cannot be taken for a lock (%2): remove it with "
                                           "\"sudo rm %1\"")
                                .arg(file, unread);
            return false;
        }
        const std::optional<qint64> owner = LockFileOwner(*read);
        // This program's other port, or a live process: the device is in use.
        if (owner && (*owner == getpid() || ::kill(pid_t(*owner), 0) == 0 || errno == EPERM)) {
            m_lockOwner = *owner;
            return false;
        }
        // A stale lock (its owner is gone, or it names nobody): remove it.
        if (::unlink(name.constData()) == 0 || errno == ENOENT) continue;
        if (errno != EACCES && errno != EPERM) return true;
        struct stat st {};
        QString user = QStringLiteral("another user");
        if (::stat(name.constData(), &st) == 0) {
            const passwd* pw = getpwuid(st.st_uid);
            user = pw ? QStringLiteral("user %1").arg(QString::fromLocal8Bit(pw->pw_name))
                      : QStringLiteral("user id %1").arg(st.st_uid);
        }
        m_lockProblem = QStringLiteral("a stale lock file %1 of %2 (%3) blocks the port, and this user "
                                       "cannot remove it: remove it with \"sudo rm %1\"")
                            .arg(file, user,
                                 owner ? QStringLiteral("its process %1 has ended").arg(*owner)
                                       : QStringLiteral("it names no process"));
        return false;
    }
    return true;
}

bool TermiosSerialPort::takeUucpLock(const QString& device) {
    const QByteArray dir = QFile::encodeName(m_lockDir);
    if (m_lockDir.isEmpty() || !QFileInfo(m_lockDir).isDir()) return true;
    for (const QString& file : lockFilesFor(device))
        if (!lockLeavesDeviceFree(file)) return false;
    // A folder this user cannot write to is still honoured above; no lock of ours goes there.
    if (::access(dir.constData(), W_OK) != 0) return true;
    const QString file = lockFileFor(device);
    const QByteArray name = QFile::encodeName(file);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char pid[16];
            const int n = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
            const bool written = ::write(fd, pid, size_t(n)) == n;
            ::close(fd);
            if (!written) {
                ::unlink(name.constData());
                return true; // a lock that cannot be written does not guard; go on without
            }
            m_lockFile = file;
            return true;
        }
        if (errno != EEXIST) return true;
        // Taken meanwhile by another program, or a stale one: look again.
        if (!lockLeavesDeviceFree(file)) return false;
    }
    return false;
}

void TermiosSerialPort::releaseUucpLock() {
    if (m_lockFile.isEmpty()) return;
    ::unlink(QFile::encodeName(m_lockFile).constData());
    m_lockFile.clear();
}

bool TermiosSerialPort::open(const QString& device) {
    close();
    m_lost = false;
    m_openFailure.clear();
    const QByteArray path = device.toLocal8Bit();
    if (path.isEmpty()) {
        m_openFailure = QStringLiteral("no device for this port: it is not mapped, or its mapping leads to a "
                                       "simulated reader that has ended");
        return false;
    }
    m_lockOwner = 0;
    m_lockProblem.clear();
    if (!takeUucpLock(device)) {
        m_openFailure =
            !m_lockProblem.isEmpty() ? m_lockProblem : inUseText(device, DeviceHolders(device, m_lockOwner));
        return false;
    }
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        releaseUucpLock();
        m_openFailure = error == EBUSY ? inUseText(device, DeviceHolders(device)) : OpenFailureText(error, device);
        return false;
    }
    termios saved{};
    const auto fail = [&](const QString& reason) {
        ::close(fd);
        releaseUucpLock();
        m_openFailure = reason;
        return false;
    };
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) return fail(OpenFailureText(ENOTTY, device));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)
        return fail(inUseText(device, DeviceHolders(device)));
    // Writes block until the driver has taken every byte; reads never wait (VMIN = VTIME = 0).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    termios raw = saved;
    makeRawLine(raw);
    tcsetattr(fd, TCSANOW, &raw);
    askLowLatency(fd);
    m_fd = fd;
    m_saved = saved;
    return true;
}

bool TermiosSerialPort::applyLineSetting(const QString& setting) {
    if (m_fd < 0) return false;
    LineSetting s;
    if (!ParseLineSetting(setting, &s)) return false;
    termios t{};
    if (tcgetattr(m_fd, &t) != 0) return false;
    makeRawLine(t);
    cfsetispeed(&t, speedFor(s.baud));
    cfsetospeed(&t, speedFor(s.baud));
    if (s.parity == 'e') t.c_cflag |= PARENB;
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
}

void TermiosSerialPort::purge(Purge which) {
    if (m_fd >= 0) tcflush(m_fd, which == Purge::Both ? TCIOFLUSH : TCIFLUSH);
}

int TermiosSerialPort::write(const char* data, int count) {
    if (m_fd < 0 || m_lost) return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            noteFailure(errno);
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int TermiosSerialPort::bytesWaiting() {
    if (m_fd < 0 || m_lost) return -1;
    int n = 0;
    if (ioctl(m_fd, FIONREAD, &n) != 0) {
        noteFailure(errno);
        return -1;
    }
    return n;
}

int TermiosSerialPort::read(char* data, int count) {
    if (m_fd < 0 || m_lost) return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, data, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            noteFailure(errno);
            return -1;
        }
        // Bytes were counted as waiting, yet none come: the line was hung up under us.
        if (n == 0 && count > 0) noteFailure(EIO);
        return static_cast<int>(n);
    }
}

void TermiosSerialPort::noteFailure(int error) {
    // The device itself is gone (an unplugged adapter gives EIO or ENODEV, a closed
    // pseudo-terminal EIO); other errors leave it usable.
    if (error == EIO || error == ENXIO || error == ENODEV) m_lost = true;
}

void TermiosSerialPort::close() {
    if (m_fd < 0) {
        releaseUucpLock();
        return;
    }
    tcsetattr(m_fd, TCSANOW, &m_saved);
    // The exclusive flag outlives this descriptor while another one holds the tty (a simulator's
    // pseudo-terminal): clear it so the next open succeeds.
    ioctl(m_fd, TIOCNXCL);
    flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_lost = false;
    releaseUucpLock();
}
