#pragma once

#include "link/serial_port.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <mutex>

class Host;

// The serial link: the only code that touches the port. One port at a time; one command frame
// out, its reply assembled, matched and checked; the last reply kept for the callers.
class SerialLink {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kTimeoutMs = 600;
    static constexpr int kPauseAfterSendMs = 10;
    static constexpr int kPollMs = 5;

    // resolveDevice maps a COM number to the device path to open.
    SerialLink(Host& host, SerialPort& port, std::function<QString(int)> resolveDevice);

    bool CommOpen(int portNumber, const QString& lineSetting);
    void CommClose();
    void CommPutByte(char byte);
    void CommWrite(const char* bytes, int count);
    // 1 when a reply to the command arrived and passed its check, 0 otherwise.
    int CommTransact(const QByteArray& command);

    bool isOpen() const { return m_lock != nullptr; }

    // The last reply candidate, STX through CR, and the receive position / its length. Callers
    // may change both: the read loop takes a marker off the front, the relay loop empties it.
    QByteArray LastResponse;
    int LastFrameLength = 0;

private:
    int transact(const QByteArray& command, const std::shared_ptr<std::recursive_mutex>& lock);

    Host& m_host;
    SerialPort& m_port;
    std::function<QString(int)> m_resolve;
    // Exists only while a port is open. Shared so that a transaction that is waiting keeps it
    // alive even if a nested handler closed the port under it.
    std::shared_ptr<std::recursive_mutex> m_lock;
    // Raised by every open and close: a waiting transaction sees that its port went away.
    unsigned m_generation = 0;
    std::array<char, kBufferSize> m_receive{};
};
