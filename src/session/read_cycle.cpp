#include "session/read_cycle.h"

#include "host/host.h"
#include "link/serial_link.h"

namespace session {

void ReadCycle::start() {
    m_host.sleep(kStartPauseMs);
    m_link.CommTransact("A0");
    m_quietFrom = m_host.mark();
    m_host.processMessages();
}

bool ReadCycle::run(const KindFilter& filter, int rssiThreshold, ReadDisplay& display) {
    // The cycle's pause counts from the end of the previous cycle's work: the message processing
    // that closed it (a paint, a click) falls inside the quiet time rather than after it.
    m_host.pauseSince(m_quietFrom, kCycleSleepMs);
    display.polling();
    const int answered = m_link.CommTransact("C");
    m_quietFrom = m_host.mark();
    if (answered != 1) return true;
    ++m_answered;

    const TReplyInfo info = DecodeTagReply(m_link.LastResponse, m_link.LastFrameLength, filter);
    if (info.Kind == ReplyKind::None) {
        if (!info.Failed) m_host.processMessages();
        return true;
    }
    if (info.Marked) {
        // The marker comes off the kept reply, which then reads like an unmarked one.
        m_link.LastResponse.remove(0, 3);
        m_link.LastFrameLength -= 3;
    }
    display.decoded(info);
    if (info.Failed) return true;
    if (info.Shown) {
        m_host.sound(tones::kReport);
        // What the front end does with the report (the table, the log write) and the message
        // processing that ends the cycle fall inside the next cycle's pause.
        m_quietFrom = m_host.mark();
        // RSSI or LQI digits that are not hexadecimal: the report is shown and goes no further.
        const std::optional<unsigned> rssi = HexValue(info.RssiDigits);
        const std::optional<unsigned> lqi = HexValue(info.LqiDigits);
        if (!rssi || !lqi) return true;
        if (int(*rssi) >= rssiThreshold) {
            const std::optional<unsigned> status = HexValue(info.StatusDigits);
            const TTagReport report{info.UID, int(*rssi), int(*lqi),  status ? DiText(*status) : QByteArray(),
                                    info.T1,  info.T2,    info.Layout};
            if (!display.enter(report, status.has_value())) return false;
            if (!status) return true;
        }
    } else {
        m_quietFrom = m_host.mark();
    }
    m_host.processMessages();
    return true;
}

} // namespace session
