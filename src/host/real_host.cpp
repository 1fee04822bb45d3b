/*
 * Carries out a Host's waits on the monotonic clock and its message step through Qt's event loop.
 */
#include "host/real_host.h"

#include "host/precise_clock.h"

#include <QCoreApplication>

#include <chrono>
#include <sys/prctl.h>

namespace host {

// Timer slack belongs to the calling thread, so construct this on the thread that will sleep.
RealHost::RealHost(ToneOutput* tones) : m_tones(tones) { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

void RealHost::sleep(int ms) {
    if (ms > 0) precise::waitUntilUs(precise::nowUs() + std::int64_t(ms) * 1000);
}

std::uint32_t RealHost::tickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::int64_t RealHost::mark() { return precise::nowUs(); }

void RealHost::pauseSince(std::int64_t since, int ms) {
    // With 3 ms of messages in a 10 ms pause, about 7 ms remain to wait; after 12 ms of messages
    // there is no wait.
    processMessages();
    precise::waitUntilUs(since + std::int64_t(ms) * 1000);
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

} // namespace host
