#pragma once

#include <cstdint>

// Everything the utility waits on goes through a Host: the window's thread sleeps a few
// milliseconds, then lets the window process what is pending. Tests substitute a virtual clock.
class Host {
public:
    virtual ~Host() = default;
    // Blocking sleep in milliseconds.
    virtual void sleep(int ms) = 0;
    // Free-running 32-bit millisecond counter; it wraps past 0xFFFFFFFF.
    virtual std::uint32_t tickCount() = 0;
    // Runs the handlers of whatever the window has queued, then returns.
    virtual void processMessages() = 0;
    // Sounds a tone and returns when it has finished: the caller waits for its duration.
    virtual void beep(int frequencyHz, int durationMs) = 0;
};
