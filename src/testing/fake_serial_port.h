#pragma once

#include "link/serial_port.h"

#include <QByteArray>

#include <deque>
#include <map>

namespace host {
class VirtualHost;
}
namespace sim {
class SimReader;
}

namespace testing {

// A serial port on the virtual clock, wired to a simulated reader: what the link writes goes to
// the reader, and each reply becomes readable once its latency has passed on the virtual clock.
// A test can also inject raw bytes, refuse the open, or make the device vanish.
class FakeSerialPort : public SerialPort {
public:
    FakeSerialPort(host::VirtualHost& host, sim::SimReader* reader);

    bool open(const QString& device) override;
    bool applyLineSetting(const QString& setting) override;
    void purge(Purge which) override;
    int write(const char* data, int count) override;
    int bytesWaiting() override;
    int read(char* data, int count) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool lost() const override { return m_open && m_vanished; }
    QString openFailure() const override { return m_openFailure; }

    // Bytes that arrive at virtual time atMs (absolute).
    void inject(std::uint64_t atMs, const QByteArray& bytes);
    void injectNow(const QByteArray& bytes);
    void setOpenable(bool on) { m_openable = on; }
    // The reason a refused open gives.
    void setOpenFailure(const QString& reason) { m_failureReason = reason; }
    // The device goes away: every query and read fails, writes are lost.
    void setVanished(bool on) { m_vanished = on; }

    const QByteArray& written() const { return m_written; }
    void clearWritten() { m_written.clear(); }
    const QString& lastDevice() const { return m_lastDevice; }
    const QString& lineSetting() const { return m_setting; }
    int opens() const { return m_opens; }
    int purges() const { return m_purges; }

private:
    void deliverDue();

    host::VirtualHost& m_host;
    sim::SimReader* m_reader;
    bool m_open = false;
    bool m_openable = true;
    bool m_vanished = false;
    QString m_failureReason = QStringLiteral("no such device");
    QString m_openFailure;
    QByteArray m_written;
    QByteArray m_rx;
    std::multimap<std::uint64_t, QByteArray> m_inFlight;
    QString m_lastDevice;
    QString m_setting;
    int m_opens = 0;
    int m_purges = 0;
};

} // namespace testing
