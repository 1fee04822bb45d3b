#pragma once

#include "link/serial_port.h"

#include <termios.h>

// POSIX backend: exclusive open (a UUCP lock file, TIOCEXCL and an advisory lock), raw line
// with VMIN = VTIME = 0, tcflush for purges, FIONREAD for the count waiting, tcsetattr on close
// to restore the line.
class TermiosSerialPort : public SerialPort {
public:
    static constexpr const char* kDefaultLockDir = "/var/lock";

    // lockDir: the folder of the UUCP lock files ("LCK..ttyUSB0") that other serial programs
    // (minicom, picocom, ModemManager's peers) honour; not used where it is missing or not
    // writable.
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

    // The lock file that guards device, whatever link leads to it ("/dev/serial/by-id/..." and
    // "/dev/ttyUSB0" give the same one).
    QString lockFileFor(const QString& device) const;

private:
    bool takeUucpLock(const QString& device);
    void releaseUucpLock();

    QString m_lockDir;
    QString m_lockFile; // the lock this port created, removed at close
    int m_fd = -1;
    termios m_saved{};
};
