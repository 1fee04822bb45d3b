#include "session/read_cycle.h"

#include "host/host.h"
#include "reading/read_log.h"
#include "session/reader_commands.h"
#include "session/reader_session.h"

namespace session {

void ReadCycle::begin(reading::ReadLog* log) {
    m_log = log;
    m_logFailed = false;
}

void ReadCycle::start() {
    m_host.sleep(kStartPauseMs);
    m_reader.transact(reader::kStartReports);
    m_quietFrom = m_host.mark();
    m_host.processMessages();
}

bool ReadCycle::run(const reading::KindFilter& filter, int rssiThreshold, ReadDisplay& display) {
    // The cycle's pause counts from the end of the previous cycle's work: the message processing
    // that closed it (a paint, a click) falls inside the quiet time rather than after it.
    m_host.pauseSince(m_quietFrom, kCycleSleepMs);
    display.polling(reader::kPoll);
    const Reply reply = m_reader.transact(reader::kPoll);
    m_quietFrom = m_host.mark();
    if (!reply.checked) return true;
    ++m_answered;

    const reading::TReplyInfo info = reading::DecodeTagReply(reply.frame, reply.received, filter);
    if (info.Kind == reading::ReplyKind::None) {
        if (!info.Failed) m_host.processMessages();
        return true;
    }
    display.decoded(info);
    if (info.Failed) return true;
    if (info.Shown) {
        m_host.sound(host::tones::kReport);
        // What the front end does with the report (the table, the log write) and the message
        // processing that ends the cycle fall inside the next cycle's pause.
        m_quietFrom = m_host.mark();
        // RSSI or LQI digits that are not hexadecimal: the report is shown and goes no further.
        const std::optional<unsigned> rssi = host::HexValue(info.RssiDigits);
        const std::optional<unsigned> lqi = host::HexValue(info.LqiDigits);
        if (!rssi || !lqi) return true;
        if (int(*rssi) >= rssiThreshold) {
            const std::optional<unsigned> status = host::HexValue(info.StatusDigits);
            const reading::TTagReport report{
                info.UID, int(*rssi), int(*lqi),  status ? reading::DiText(*status) : QByteArray(),
                info.T1,  info.T2,    info.Layout};
            const QDateTime when = display.now();
            if (status) ++m_entered;
            const bool goOn = display.enter(report, status.has_value(), status ? m_entered : 0, when);
            if (!status) return goOn;
            if (m_log && m_log->isOpen() && !m_log->AppendReadLog(report, when)) {
                // The log stopped taking lines (a full disk, a pulled stick): the run ends here
                // rather than go on showing reports whose lines are lost.
                m_logFailed = true;
                return false;
            }
            if (!goOn) return false;
        }
    } else {
        m_quietFrom = m_host.mark();
    }
    m_host.processMessages();
    return true;
}

} // namespace session
