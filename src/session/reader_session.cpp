/*
 * Wraps the serial link for one front end and decides when the port really opens and closes.
 * choose() only stores a port number and line setting, which open() later passes to the link.
 * Holds are counted, and while one exists close() does nothing. Runs follow another path:
 * startRun() must come before reconnect(), which reopens what the link recorded for the run and
 * not the current choice.
 */
#include "session/reader_session.h"

#include "host/host.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"

namespace session {

QByteArray Reply::payload() const { return ReplyPayload(frame, int(frame.size())); }

ReaderSession::ReaderSession(host::Host& host, SerialPort& port, std::function<QString(int)> resolveDevice)
    : m_host(host), m_link(std::make_unique<SerialLink>(host, port, std::move(resolveDevice))) {}

ReaderSession::~ReaderSession() = default;

void ReaderSession::choose(int portNumber, const QString& lineSetting) {
    m_portNumber = portNumber;
    m_lineSetting = lineSetting;
}

bool ReaderSession::open() {
    if (held() && m_link->isOpen() && !m_link->portLost() && m_link->openedPort() == m_portNumber) return true;
    return m_link->CommOpen(m_portNumber, m_lineSetting);
}

void ReaderSession::close() {
    if (!held()) m_link->CommClose();
}

ReaderSession::Hold::Hold(ReaderSession& session) : m_session(session) {
    // Only the first hold looks at the port. With two nested holds on a closed port, the count
    // goes 0, 1, 2 and the flag stays true from the first; going back 2, 1, 0, the port closes at
    // 0.
    if (m_session.m_holds++ == 0) m_session.m_closeWhenReleased = !m_session.isOpen();
}

ReaderSession::Hold::~Hold() {
    if (--m_session.m_holds == 0 && m_session.m_closeWhenReleased) m_session.m_link->CommClose();
}

bool ReaderSession::isOpen() const { return m_link->isOpen(); }

QString ReaderSession::openFailure() const { return m_link->openFailure(); }

Reply ReaderSession::transact(const QByteArray& command) {
    // The link keeps its last reply candidate across transactions that bring none; a reply as a
    // value holds only what this transaction brought.
    m_link->LastResponse.clear();
    // Any result but 1 counts as unchecked, yet the frame and length are still handed back for the
    // caller to judge.
    const bool checked = m_link->CommTransact(command) == 1;
    m_last = Reply{checked, m_link->LastResponse, m_link->LastFrameLength};
    return m_last;
}

void ReaderSession::startRun() { m_link->startRun(); }

bool ReaderSession::portLost() const { return m_link->portLost(); }

namespace {
constexpr int kReopenEveryMs = 1000;
constexpr int kReopenStepMs = 50; // Stop is seen within this
} // namespace

bool ReaderSession::reconnect(const std::function<bool()>& running, const std::function<void()>& failed) {
    // Goes straight to the link, because close() would leave the dead port open during a hold.
    m_link->CommClose();
    while (running()) {
        // Twenty steps of 50 ms make up the second, so the first reopen also comes a full second
        // after the loss.
        for (int waited = 0; waited < kReopenEveryMs && running(); waited += kReopenStepMs) {
            m_host.sleep(kReopenStepMs);
            m_host.processMessages();
        }
        if (!running()) break;
        if (m_link->reopenRun()) return true;
        if (failed) failed();
    }
    return false;
}

void ReaderSession::setNoDeviceReason(std::function<QString(int)> why) { m_link->setNoDeviceReason(std::move(why)); }

void ReaderSession::setObserver(FrameObserver* observer) { m_link->setObserver(observer); }

FrameObserver* ReaderSession::observer() const { return m_link->observer(); }

} // namespace session
