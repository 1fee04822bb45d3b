#pragma once

#include "link/serial_port.h"

#include <QStringList>

#include <termios.h>

// POSIX backend: exclusive open (a UUCP lock file, TIOCEXCL and an advisory lock), raw line
// with VMIN = VTIME = 0, tcflush for purges, FIONREAD for the count waiting, tcsetattr on close
// to restore the line.
class TermiosSerialPort : public SerialPort {
public:
    static constexpr const char* kDefaultLockDir = "/var/lock";

    // lockDir: the folder of the UUCP lock files ("LCK..ttyUSB0") that other serial programs
    // (minicom, picocom, ModemManager's peers) honour. Existing locks are honoured wherever the
    // folder exists; this port creates its own only where the folder is writable.
    explicit TermiosSerialPort(QString lockDir = QString::fromLatin1(kDefaultLockDir));
    ~TermiosSerialPort() override;

    bool open(const QString& device) override;
    bool applyLineSetting(const QString& setting) override;
    void purge(Purge which) override;
    int write(const char* data, int count) override;
    int bytesWaiting() override;
    int read(char* data, int count) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool lost() const override { return m_lost; }
    QString openFailure() const override { return m_openFailure; }

    // The lock file that this program creates for device, whatever link leads to it
    // ("/dev/serial/by-id/..." and "/dev/ttyUSB0" give the same one).
    QString lockFileFor(const QString& device) const;
    // Every lock file that guards device: this program's, and one under each name the device is
    // reached by (the path given, each link on the way, the device node), as other programs name
    // theirs after the path they were given.
    QStringList lockFilesFor(const QString& device) const;

private:
    static QString inUseText(const QString& device, const QString& holders);
    void noteFailure(int error);
    bool takeUucpLock(const QString& device);
    // False when the lock file names a live owner, or is stale and cannot be removed (then
    // m_lockProblem says so).
    bool lockLeavesDeviceFree(const QString& file);
    void releaseUucpLock();

    QString m_lockDir;
    QString m_lockFile; // the lock this port created, removed at close
    int m_fd = -1;
    termios m_saved{};
    bool m_lost = false;
    QString m_openFailure;
    qint64 m_lockOwner = 0; // the live owner of a UUCP lock that refused the open
    QString m_lockProblem;  // a lock that refused the open for another reason
};

// Why an open failed with errno error, in a technician's words.
QString OpenFailureText(int error, const QString& device);
// The other programs that hold device open ("minicom (process 1234)"), as far as /proc tells,
// with the owner of its lock file first; empty when none is found.
QString DeviceHolders(const QString& device, qint64 lockOwner = 0);

// The process that a UUCP lock file names: ten ASCII digits and a newline (HDB), or the older
// four bytes of a binary number; nothing when it names no process.
std::optional<qint64> LockFileOwner(const QByteArray& content);
