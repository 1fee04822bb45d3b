#include "link/serial_link.h"

#include "host/host.h"
#include "host/logged.h"
#include "link/frame_codec.h"
#include "link/logging.h"

SerialLink::SerialLink(host::Host& host, SerialPort& port, std::function<QString(int)> resolveDevice)
    : m_host(host), m_port(port), m_resolve(std::move(resolveDevice)),
      m_identify([](const QString& path) { return IdentifyDevice(path); }) {}

bool SerialLink::CommOpen(int portNumber, const QString& lineSetting) {
    m_runStarted = false;
    return open(portNumber, lineSetting, nullptr);
}

void SerialLink::startRun() {
    m_runStarted = true;
    m_runDevice = m_identify(m_lastDevice);
}

bool SerialLink::reopenRun() {
    if (!m_runStarted) return CommOpen(m_lastPort, m_lastLine);
    return open(m_lastPort, m_lastLine, &m_runDevice);
}

bool SerialLink::open(int portNumber, const QString& lineSetting, const DeviceIdentity* mustBe) {
    CommClose();
    ++m_session;
    m_open = true;
    m_lastPort = portNumber;
    m_lastLine = lineSetting;
    const QString device = m_resolve ? m_resolve(portNumber) : QString();
    m_lastDevice = device;
    if (device.isEmpty()) {
        const QString why = m_whyNoDevice ? m_whyNoDevice(portNumber) : QString();
        m_openFailure = !why.isEmpty() ? QStringLiteral("no device for COM%1: %2").arg(portNumber).arg(why)
                                       : QStringLiteral("no device for COM%1: it is not mapped, or its mapping leads "
                                                        "to a simulated reader that has ended")
                                             .arg(portNumber);
        CommClose();
        return false;
    }
    // Before anything is opened or written: a reconnect goes only to the device it started on.
    if (mustBe) {
        const QString different = DifferentDevice(*mustBe, m_identify(device));
        if (!different.isEmpty()) {
            m_openFailure = different;
            CommClose();
            return false;
        }
    }
    if (!m_port.open(device)) {
        m_openFailure = m_port.openFailure();
        if (m_openFailure.isEmpty()) m_openFailure = QStringLiteral("cannot open %1").arg(device);
        CommClose();
        return false;
    }
    m_openFailure.clear();
    m_port.purge(SerialPort::Purge::Both);
    // A setting the port cannot apply leaves the line as it was; the open still succeeds.
    m_port.applyLineSetting(lineSetting);
    m_port.purge(SerialPort::Purge::Both);
    return true;
}

void SerialLink::CommClose() {
    if (m_port.isOpen()) m_port.close();
    if (m_open) ++m_session;
    m_open = false;
}

void SerialLink::CommPutByte(char byte) { m_port.write(&byte, 1); }

void SerialLink::CommWrite(const char* bytes, int count) { m_port.write(bytes, count); }

int SerialLink::CommTransact(const QByteArray& command) {
    if (!m_open || command.isEmpty()) return 0;
    int result = 0;
    host::RunLogged(lcLink, "transaction", [&] { result = transact(command); });
    return result;
}

int SerialLink::transact(const QByteArray& command) {
    const unsigned session = m_session;
    // SOH, the text, the two check digits and CR, each written on its own.
    const QByteArray frame = BuildCommandFrame(command);
    const int n = int(frame.size()) - 4;
    m_port.purge(SerialPort::Purge::Both);
    CommPutByte(frame[0]);
    CommWrite(frame.constData() + 1, n);
    CommPutByte(frame[n + 1]);
    CommPutByte(frame[n + 2]);
    CommPutByte(frame[n + 3]);
    if (m_observer) m_observer->frame({FrameEvent::Kind::Sent, frame, command});
    // What arrives, kept for the observer only, and how much was thrown away unread.
    QByteArray raw;
    qint64 purged = 0;
    const auto noReply = [&] {
        if (m_observer) observeEnd(command, raw, 0, false, purged);
        return 0;
    };

    m_host.pause(kPauseAfterSendMs);
    // A handler run in that processing may have closed the port (the window prevents it; this
    // keeps a mistake there from touching a closed port).
    if (!sessionLasts(session)) return noReply();

    LastFrameLength = 0;
    m_receive.fill(0);
    const char first = command[0];
    const std::uint32_t t0 = m_host.tickCount();
    std::array<char, kBufferSize> scratch;

    for (;;) {
        const int waiting = m_port.bytesWaiting();
        if (waiting > kBufferSize) {
            // The assembled bytes stay; what waits is thrown away.
            m_port.purge(SerialPort::Purge::Receive);
            purged += waiting;
        } else if (waiting > 0) {
            const int got = m_port.read(scratch.data(), waiting);
            if (m_observer && got > 0) raw.append(scratch.data(), got);
            for (int i = 0; i < got; ++i) {
                const char x = scratch[static_cast<std::size_t>(i)];
                if (x == frame::kStx) LastFrameLength = 0;
                m_receive[static_cast<std::size_t>(LastFrameLength)] = x;
                ++LastFrameLength;
                if (LastFrameLength >= kBufferSize) {
                    LastFrameLength = 0;
                    continue;
                }
                if (x != frame::kCr) continue;
                if (!IsReplyCandidate(m_receive.data(), LastFrameLength, first)) continue;
                LastResponse = QByteArray(m_receive.data(), LastFrameLength);
                const bool checked = CheckReplyBcc(m_receive.data(), LastFrameLength);
                if (m_observer) {
                    // The reply ends at this byte; what came after it stays for the next purge.
                    raw.chop(got - 1 - i);
                    observeEnd(command, raw, LastFrameLength, checked, purged);
                }
                return checked ? 1 : 0;
            }
        }
        // A device that went away answers nothing more: no use waiting for the time-out.
        if (m_port.lost()) return noReply();
        m_host.pause(kPollMs);
        if (!sessionLasts(session)) return noReply();
        // Unsigned subtraction gives the true elapsed time across the counter's wrap-around.
        const std::uint32_t elapsed = m_host.tickCount() - t0;
        if (elapsed > static_cast<std::uint32_t>(kTimeoutMs)) return noReply();
    }
}

void SerialLink::observeEnd(const QByteArray& command, const QByteArray& raw, int replyLength, bool checked,
                            qint64 purged) {
    const qsizetype before = raw.size() - replyLength;
    if (replyLength == 0) {
        m_observer->frame({FrameEvent::Kind::NoReply, raw, command, purged});
        return;
    }
    if (before > 0 || purged > 0) m_observer->frame({FrameEvent::Kind::Noise, raw.left(before), command, purged});
    m_observer->frame({checked ? FrameEvent::Kind::Reply : FrameEvent::Kind::BadCheck, raw.mid(before), command});
}
