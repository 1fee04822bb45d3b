#pragma once

#include "host/host.h"
#include "host/tone_player.h"

#include <optional>

// The production host: real sleeps, the monotonic clock, Qt's event processing, ALSA tones.
class RealHost : public Host {
public:
    enum class Tones { Sound, Silent };
    // Asks the kernel for exact sleeps (no timer slack): the loops' pauses are the protocol's.
    // Silent: a tone is a wait of its length (the companion keeps the window's pace, quietly).
    explicit RealHost(Tones tones = Tones::Sound);
    void sleep(int ms) override;
    std::uint32_t tickCount() override;
    void processMessages() override;
    void beep(int frequencyHz, int durationMs) override;
    std::int64_t mark() override;
    // Processes the window's messages first, then sleeps only what is left of the pause: the
    // window's work fits inside the quiet time instead of lengthening the cycle.
    void pauseSince(std::int64_t since, int ms) override;

private:
    std::optional<TonePlayer> m_tones;
};
