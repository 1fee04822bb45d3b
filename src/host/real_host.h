#pragma once

#include "host/host.h"

namespace host {

// Where a real host's tones sound: the window's is ALSA (ui/TonePlayer). play returns when the
// tone has finished.
class ToneOutput {
public:
    virtual ~ToneOutput() = default;
    virtual void play(int frequencyHz, int durationMs) = 0;
};

// The production host: real sleeps, the monotonic clock, Qt's event processing, tones.
class RealHost : public Host {
public:
    // Asks the kernel for exact sleeps (no timer slack): the loops' pauses are the protocol's.
    // Without a tone output a tone is a wait of its length (the companion keeps the window's pace,
    // quietly).
    explicit RealHost(ToneOutput* tones = nullptr);
    void sleep(int ms) override;
    std::uint32_t tickCount() override;
    void processMessages() override;
    void beep(int frequencyHz, int durationMs) override;
    std::int64_t mark() override;
    // Processes the window's messages first, then sleeps only what is left of the pause: the
    // window's work fits inside the quiet time instead of lengthening the cycle.
    void pauseSince(std::int64_t since, int ms) override;

private:
    ToneOutput* m_tones;
};

} // namespace host
