#pragma once

#include "host/host.h"

#include <functional>
#include <map>
#include <vector>

namespace host {

// A host on a virtual clock, for tests: sleeping and beeping advance the clock instantly;
// processing messages runs the actions scheduled up to the current virtual time (a click on
// Stop at t = 5 s, a page change), then Qt's pending events.
class VirtualHost : public Host {
public:
    struct Tone {
        int frequencyHz;
        int durationMs;
        bool operator==(const Tone&) const = default;
    };

    explicit VirtualHost(std::uint32_t tickAtZero = 0) : m_tickAtZero(tickAtZero) {}

    void sleep(int ms) override;
    std::uint32_t tickCount() override;
    void processMessages() override;
    void beep(int frequencyHz, int durationMs) override;

    // Virtual milliseconds since construction.
    std::uint64_t now() const { return m_now; }
    void advance(std::uint64_t ms) { m_now += ms; }

    // Runs action at the first message processing at or after virtual time atMs.
    void at(std::uint64_t atMs, std::function<void()> action);
    // Runs action after the given virtual delay from now.
    void after(std::uint64_t delayMs, std::function<void()> action) { at(m_now + delayMs, std::move(action)); }

    const std::vector<Tone>& tones() const { return m_tones; }
    void clearTones() { m_tones.clear(); }

    // When set, Qt's own event queue is not processed (pure link tests without an application).
    void setProcessQtEvents(bool on) { m_processQt = on; }

private:
    std::uint64_t m_now = 0;
    std::uint32_t m_tickAtZero;
    std::multimap<std::uint64_t, std::function<void()>> m_actions;
    std::vector<Tone> m_tones;
    bool m_processQt = true;
};

} // namespace host
