#pragma once

#include <cstdint>

namespace host {

// The program's tones, as (frequency in Hz, duration in ms), played synchronously.
namespace tones {
struct Tone {
    int frequencyHz;
    int durationMs;
};
inline constexpr Tone kReplyOk{1000, 10}; // a single command answered
inline constexpr Tone kDone{1000, 300};   // a tag command finished, reading started or ended
inline constexpr Tone kReport{1000, 5};   // a report shown while reading
inline constexpr Tone kFailure{300, 300}; // every failure
} // namespace tones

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
    // One of the program's tones.
    void sound(tones::Tone tone) { beep(tone.frequencyHz, tone.durationMs); }

    // A point on the host's clock from which a pause is counted, in microseconds.
    virtual std::int64_t mark() { return std::int64_t(tickCount()) * 1000; }
    // A protocol pause: a quiet time of at least ms, counted from since (a mark()), with the
    // window's pending messages processed inside it. The next byte written follows the pause,
    // so the pause on the wire is never shorter than ms, whatever the window did meanwhile (a
    // paint, the log write). This base form sleeps the whole length, then processes messages.
    virtual void pauseSince(std::int64_t since, int ms) {
        (void)since;
        sleep(ms);
        processMessages();
    }
    // The same pause, counted from now.
    void pause(int ms) { pauseSince(mark(), ms); }
};

} // namespace host
