/*
 * Plays the device's side of a serial link in virtual time. Bytes written go to the reader, whose
 * reply chunks are filed in m_inFlight under their due time; the calls that look at the input
 * first move what is due into m_rx. No timer runs, so moving the clock has no effect here until
 * the next such call.
 */
#include "testing/fake_serial_port.h"

#include "host/virtual_host.h"
#include "link/line_setting.h"
#include "sim/sim_reader.h"

namespace testing {

FakeSerialPort::FakeSerialPort(host::VirtualHost& host, sim::SimReader* reader) : m_host(host), m_reader(reader) {}

bool FakeSerialPort::open(const QString& device) {
    m_lastDevice = device;
    if (!m_openable || m_vanished) {
        m_openFailure = m_failureReason;
        return false;
    }
    m_openFailure.clear();
    m_open = true;
    ++m_opens;
    return true;
}

bool FakeSerialPort::applyLineSetting(const QString& setting) {
    LineSetting parsed;
    if (!ParseLineSetting(setting, &parsed)) return false;
    m_setting = setting;
    return true;
}

// Bytes already due are pulled in first so that they are discarded too; those still in flight
// arrive later all the same.
void FakeSerialPort::purge(Purge which) {
    ++m_purges;
    deliverDue();
    m_rx.clear();
    (void)which;
}

int FakeSerialPort::write(const char* data, int count) {
    if (!m_open) return -1;
    if (m_vanished) return -1;
    const QByteArray bytes(data, count);
    m_written.append(bytes);
    if (!m_reader) return count;
    for (const sim::SimReader::Reply& reply : m_reader->receive(bytes)) {
        // Delays add up within a reply, and each reply counts from now: at 100, chunks of 5 and 3
        // ms fall due at 105 and 108.
        std::uint64_t t = m_host.now();
        for (const sim::SimReader::Chunk& chunk : reply) {
            t += static_cast<std::uint64_t>(chunk.delayMs);
            m_inFlight.emplace(t, chunk.bytes);
        }
    }
    return count;
}

void FakeSerialPort::deliverDue() {
    while (!m_inFlight.empty() && m_inFlight.begin()->first <= m_host.now()) {
        m_rx.append(m_inFlight.begin()->second);
        m_inFlight.erase(m_inFlight.begin());
    }
}

int FakeSerialPort::bytesWaiting() {
    if (!m_open || m_vanished) return -1;
    deliverDue();
    return int(m_rx.size());
}

int FakeSerialPort::read(char* data, int count) {
    if (!m_open || m_vanished) return -1;
    deliverDue();
    const int n = std::min(count, int(m_rx.size()));
    std::copy_n(m_rx.constData(), n, data);
    m_rx.remove(0, n);
    return n;
}

void FakeSerialPort::close() {
    m_open = false;
    m_rx.clear();
}

void FakeSerialPort::inject(std::uint64_t atMs, const QByteArray& bytes) { m_inFlight.emplace(atMs, bytes); }

void FakeSerialPort::injectNow(const QByteArray& bytes) { inject(m_host.now(), bytes); }

} // namespace testing
