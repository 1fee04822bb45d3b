#pragma once

#include "link/serial_port.h"

#include <termios.h>

// POSIX backend: exclusive open (TIOCEXCL and an advisory lock), raw line with VMIN = VTIME = 0,
// tcflush for purges, FIONREAD for the count waiting, tcsetattr on close to restore the line.
class TermiosSerialPort : public SerialPort {
public:
    ~TermiosSerialPort() override;

    bool open(const QString& device) override;
    bool applyLineSetting(const QString& setting) override;
    void purge(Purge which) override;
    int write(const char* data, int count) override;
    int bytesWaiting() override;
    int read(char* data, int count) override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }

private:
    int m_fd = -1;
    termios m_saved{};
};

// Parses "baud,parity,data,stop" (rates 4800 to 230400, parity n or e, 8 data bits, 1 stop bit).
struct LineSetting {
    int baud = 0;
    char parity = 'n';
    int dataBits = 8;
    int stopBits = 1;
};
bool ParseLineSetting(const QString& text, LineSetting* out);
