#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// quavi-reader-sim as a child process; the device path is its first line of output.
class SimProcess {
public:
    ~SimProcess();
    bool start(const QString& program, const QStringList& args);
    void kill();
    const QString& device() const { return m_device; }

private:
    QProcess m_process;
    QString m_device;
};

QString simProgram(const char* argv0);
