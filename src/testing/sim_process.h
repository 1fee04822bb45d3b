#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing {

// quavi-reader-sim as a child process, for tests and benchmarks; the device path is its first line.
class SimProcess {
public:
    ~SimProcess();
    bool start(const QString& program, const QStringList& args);
    // Interrupts the simulator (it cleans up and prints its statistics) and returns what it wrote
    // to its error output.
    QByteArray stop();
    // Ends it at once, without its cleanup.
    void kill();
    const QString& device() const { return m_device; }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_device;
};

// The simulator's program: $QUAVI_SIM, or quavi-reader-sim beside or above argv0.
QString simProgram(const char* argv0);

} // namespace testing
