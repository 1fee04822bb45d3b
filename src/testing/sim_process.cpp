/*
 * Runs the simulator as a child process from launch to exit: start() waits for its first output
 * line and takes it as the device path, stop() collects its error output, and the destructor ends
 * a process still running.
 */
#include "testing/sim_process.h"

#include <QDir>
#include <QFileInfo>

namespace testing {

SimProcess::~SimProcess() {
    if (m_process.state() != QProcess::NotRunning) stop();
}

bool SimProcess::start(const QString& program, const QStringList& args) {
    m_process.start(program, args);
    if (!m_process.waitForStarted(5000)) return false;
    // Waits for a whole line, since output can come in pieces; at most 100 waits of 100 ms, about
    // ten seconds.
    for (int i = 0; i < 100 && !m_process.canReadLine(); ++i) m_process.waitForReadyRead(100);
    m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    return m_device.startsWith(u'/'); // a terminal, or the stable link that leads to one
}

QByteArray SimProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    return m_process.readAllStandardError();
}

void SimProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(3000);
}

// The folder above argv0's is tried before its own; the bare name at the end leaves the search to
// PATH.
QString simProgram(const char* argv0) {
    const QByteArray env = qgetenv("QUAVI_SIM");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    const QFileInfo self(QString::fromLocal8Bit(argv0));
    for (const QString& candidate : {self.dir().filePath(QStringLiteral("../quavi-reader-sim")),
                                     self.dir().filePath(QStringLiteral("quavi-reader-sim"))})
        if (QFileInfo(candidate).isExecutable()) return candidate;
    return QStringLiteral("quavi-reader-sim");
}

} // namespace testing
