#pragma once

#include "host/host.h"
#include "host/tone_player.h"

// The production host: real sleeps, the monotonic clock, Qt's event processing, ALSA tones.
class RealHost : public Host {
public:
    // Asks the kernel for exact sleeps (no timer slack): the loops' pauses are the protocol's.
    RealHost();
    void sleep(int ms) override;
    std::uint32_t tickCount() override;
    void processMessages() override;
    void beep(int frequencyHz, int durationMs) override;

private:
    TonePlayer m_tones;
};
