#pragma once

#include <QString>

// What the link needs from a serial port; every call is one system call on a real port.
class SerialPort {
public:
    enum class Purge { Both, Receive };

    virtual ~SerialPort() = default;
    // Opens the device exclusively for reading and writing, existing device only. On success the
    // line is raw with reads that return at once, and its previous state is saved for close().
    virtual bool open(const QString& device) = 0;
    // Applies a line setting text such as "115200,n,8,1". A text that cannot be applied leaves
    // the line as it was and returns false; the port stays usable.
    virtual bool applyLineSetting(const QString& setting) = 0;
    virtual void purge(Purge which) = 0;
    // Writes all bytes; returns the number written, or -1 on an error.
    virtual int write(const char* data, int count) = 0;
    // Number of received bytes waiting, or -1 when the query fails.
    virtual int bytesWaiting() = 0;
    // Reads up to count bytes that are waiting; returns the number read, or -1 on an error.
    virtual int read(char* data, int count) = 0;
    // Restores the saved line state and closes; harmless when closed.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // True once the open device has gone away (a USB adapter unplugged, a pseudo-terminal whose
    // other side closed): every call on it fails until it is closed and opened again.
    virtual bool lost() const = 0;
    // Why the last open failed, in a technician's words; empty after a successful open.
    virtual QString openFailure() const = 0;
};
