#include "link/termios_serial_port.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

// An FTDI adapter holds a short reply for up to 16 ms unless asked for low latency.
void askLowLatency(int fd) {
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &ss);
    }
}
} // namespace

bool ParseLineSetting(const QString& text, LineSetting* out) {
    const QStringList parts = text.trimmed().split(u',');
    if (parts.size() != 4) return false;
    bool ok = false;
    LineSetting s;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || speedFor(s.baud) == 0) return false;
    const QString parity = parts[1].trimmed().toLower();
    if (parity != u"n" && parity != u"e") return false;
    s.parity = parity == u"n" ? 'n' : 'e';
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits != 8) return false;
    s.stopBits = parts[3].trimmed().toInt(&ok);
    if (!ok || s.stopBits != 1) return false;
    *out = s;
    return true;
}

TermiosSerialPort::~TermiosSerialPort() { TermiosSerialPort::close(); }

bool TermiosSerialPort::open(const QString& device) {
    close();
    const QByteArray path = device.toLocal8Bit();
    if (path.isEmpty()) return false;
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    // Writes block until the driver has taken every byte; reads never wait (VMIN = VTIME = 0).
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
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
    cfsetispeed(&t, speedFor(s.baud));
    cfsetospeed(&t, speedFor(s.baud));
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= CS8;
    if (s.parity == 'e') t.c_cflag |= PARENB;
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
}

void TermiosSerialPort::purge(Purge which) {
    if (m_fd >= 0) tcflush(m_fd, which == Purge::Both ? TCIOFLUSH : TCIFLUSH);
}

int TermiosSerialPort::write(const char* data, int count) {
    if (m_fd < 0) return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<int>(n);
    }
    return done;
}

int TermiosSerialPort::bytesWaiting() {
    if (m_fd < 0) return -1;
    int n = 0;
    if (ioctl(m_fd, FIONREAD, &n) != 0) return -1;
    return n;
}

int TermiosSerialPort::read(char* data, int count) {
    if (m_fd < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, data, static_cast<size_t>(count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        return static_cast<int>(n);
    }
}

void TermiosSerialPort::close() {
    if (m_fd < 0) return;
    tcsetattr(m_fd, TCSANOW, &m_saved);
    // The exclusive flag outlives this descriptor while another one holds the tty (a simulator's
    // pseudo-terminal): clear it so the next open succeeds.
    ioctl(m_fd, TIOCNXCL);
    flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
