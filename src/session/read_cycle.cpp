#include "session/read_cycle.h"

#include "host/host.h"
#include "link/serial_link.h"

namespace session {

void ReadCycle::start() {
    m_host.sleep(kStartPauseMs);
    m_link.CommTransact("A0");
    m_host.processMessages();
}

bool ReadCycle::run(const KindFilter& filter, int rssiThreshold, ReadDisplay& display) {
    m_host.sleep(kCycleSleepMs);
    m_host.processMessages();
    display.polling();
    if (m_link.CommTransact("C") != 1) return true;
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
        m_host.beep(1000, kReportToneMs);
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
    }
    m_host.processMessages();
    return true;
}

} // namespace session
