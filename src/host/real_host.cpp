#include "host/real_host.h"

#include <QCoreApplication>

#include <chrono>
#include <sys/prctl.h>
#include <thread>

RealHost::RealHost(Tones tones) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (tones == Tones::Sound) m_tones.emplace();
}

void RealHost::sleep(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t RealHost::tickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void RealHost::processMessages() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RealHost::beep(int frequencyHz, int durationMs) {
    if (m_tones)
        m_tones->play(frequencyHz, durationMs);
    else
        sleep(durationMs);
}
