/*
 * Runs a simulated reader behind a pseudo-terminal in a single loop. run waits for bytes,
 * handleInput passes them to the SimReader and queues its reply chunks by due time, and flushDue
 * writes those whose time has come; notePollTimes measures the other side's polling on the way. An
 * open method must succeed before run, which works on the descriptors it leaves behind. With a
 * stable link, run can also close the terminal and open a new one behind the same path.
 */
#include "sim/pty_server.h"

#include <cstring>

#include "sim/sim_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyServer::PtyServer(SimReader& reader) : m_reader(reader) {}

PtyServer::~PtyServer() { close(); }

bool PtyServer::openTerminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ::close(master);
        return false;
    }
    const char* name = ptsname(master);
    if (!name) {
        ::close(master);
        return false;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return false;
    }
    termios t{};
    tcgetattr(slave, &t);
    // With echo left on, replies written to the master would come back as input and be taken for
    // commands.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // handleInput reads until nothing is left, so an empty queue must make read return instead of
    // block.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    m_master = master;
    m_slave = slave;
    m_terminal = QString::fromLocal8Bit(name);
    return true;
}

// Waiting replies are dropped too, so none of them reaches a terminal opened later.
void PtyServer::closeTerminal() {
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_slave = m_master = -1;
    m_terminal.clear();
    m_outgoing.clear();
}

bool PtyServer::open() {
    close();
    if (!openTerminal()) return false;
    m_path = m_terminal;
    return true;
}

// Runs again after each reopening, since the new slave may have another descriptor number.
bool PtyServer::pointLink() {
    // A new link renamed over the old one: whoever opens the path sees one or the other.
    const QString target = QStringLiteral("/proc/%1/fd/%2").arg(getpid()).arg(m_slave);
    const QString fresh = m_path + QStringLiteral(".new");
    // A leftover link of this name would make QFile::link fail.
    QFile::remove(fresh);
    if (!QFile::link(target, fresh)) return false;
    return ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(m_path).constData()) == 0;
}

bool PtyServer::openWithStableLink(int vanishAfterPolls, int returnAfterMs) {
    close();
    m_vanishAfter = vanishAfterPolls;
    m_returnAfterMs = returnAfterMs;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quavi-sim-XXXXXX"));
    // The folder must outlive dir, which ends with this method; close() removes it through
    // m_linkDir.
    dir.setAutoRemove(false);
    if (!dir.isValid() || !openTerminal()) return false;
    m_linkDir = dir.path();
    m_path = dir.filePath(QStringLiteral("port"));
    m_pollsAtOpen = m_reader.commandCount();
    return pointLink();
}

QString PtyServer::terminalPath() const { return m_terminal; }

void PtyServer::close() {
    closeTerminal();
    if (!m_linkDir.isEmpty()) {
        QDir(m_linkDir).removeRecursively();
        m_linkDir.clear();
    }
}

void PtyServer::handleInput() {
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) return;
        const auto now = Clock::now();
        notePollTimes(buf, int(n), now);
        for (const SimReader::Reply& reply : m_reader.receive(QByteArray(buf, int(n)))) {
            // Each reply counts from the time of the read, and its delays add up: chunks of 5 and
            // 10 ms are due after 5 and 15 ms.
            auto t = now;
            for (const SimReader::Chunk& chunk : reply) {
                t += std::chrono::milliseconds(chunk.delayMs);
                m_outgoing.emplace(t, chunk.bytes);
            }
        }
    }
}

void PtyServer::notePollTimes(const char* bytes, int count, Clock::time_point now) {
    // A command starts with SOH; its letter follows, maybe in a later read (the utility writes
    // them one by one). Only poll after poll counts: the read loop's own pace.
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == 0x01) {
            m_commandStart = now;
            m_awaitLetter = true;
            continue;
        }
        if (!m_awaitLetter) continue;
        m_awaitLetter = false;
        const bool poll = bytes[i] == 'C';
        // With a poll at 100 ms, its reply written by 130 and the next poll at 150, the period is
        // 50 and the quiet time 20. Another command in between breaks the pair.
        if (poll && m_lastWasPoll) {
            m_periods.push_back(ms(m_commandStart - m_lastCommand));
            m_quiet.push_back(ms(m_commandStart - m_lastReplyEnd));
        }
        m_lastCommand = m_commandStart;
        m_lastWasPoll = poll;
    }
}

void PtyServer::flushDue() {
    const auto now = Clock::now();
    while (!m_outgoing.empty() && m_outgoing.begin()->first <= now) {
        const QByteArray& bytes = m_outgoing.begin()->second;
        // A full input queue on the PC side drops the rest, as a line without flow control does.
        (void)!::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size()));
        m_outgoing.erase(m_outgoing.begin());
        // Each chunk overwrites this, so the last one written marks the reply's end.
        m_lastReplyEnd = Clock::now();
    }
}

void PtyServer::run(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (m_vanished) {
            // The cable is out: nothing to serve until it comes back.
            if (m_returnAfterMs > 0 && Clock::now() >= m_returnAt && openTerminal() && pointLink()) {
                m_vanished = false;
                m_pollsAtOpen = m_reader.commandCount();
                m_vanishAfter = 0; // one pull per run
            } else {
                ::poll(nullptr, 0, 20);
            }
            continue;
        }
        if (m_vanishAfter > 0 && m_reader.commandCount() - m_pollsAtOpen >= std::uint64_t(m_vanishAfter)) {
            closeTerminal();
            m_vanished = true;
            m_returnAt = Clock::now() + std::chrono::milliseconds(m_returnAfterMs);
            continue;
        }
        int timeoutMs = 20;
        if (!m_outgoing.empty()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_outgoing.begin()->first - Clock::now());
            // A chunk due in 7 ms gives a wait of 7, an overdue one 0, and one due in 50 is cut to
            // 20 so that stop is still checked in time.
            timeoutMs = std::clamp(int(wait.count()), 0, 20);
        }
        pollfd p{m_master, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0 && (p.revents & POLLIN)) handleInput();
        flushDue();
    }
}

} // namespace sim
