/*
 * Keeps a millisecond counter that sleep and beep push forward and that processMessages compares
 * with the times of the scheduled actions; no call waits for real time.
 */
#include "host/virtual_host.h"

#include <QCoreApplication>

namespace host {

void VirtualHost::sleep(int ms) {
    if (ms > 0) m_now += static_cast<std::uint64_t>(ms);
}

std::uint32_t VirtualHost::tickCount() { return static_cast<std::uint32_t>(m_tickAtZero + m_now); }

void VirtualHost::processMessages() {
    while (!m_actions.empty() && m_actions.begin()->first <= m_now) {
        // Taken out of the map before it runs, so that an action may schedule others or process
        // messages itself without running twice. One it adds for a time already reached runs in
        // this same loop.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action();
    }
    if (m_processQt && QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualHost::beep(int frequencyHz, int durationMs) {
    m_tones.push_back({frequencyHz, durationMs});
    if (durationMs > 0) m_now += static_cast<std::uint64_t>(durationMs);
}

void VirtualHost::at(std::uint64_t atMs, std::function<void()> action) { m_actions.emplace(atMs, std::move(action)); }

} // namespace host
