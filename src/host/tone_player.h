#pragma once

#include <memory>

// Blocking tones through ALSA. The PCM device is opened once, on the first tone, and kept.
// Without a sound device a tone still lasts its duration, silently.
class TonePlayer {
public:
    TonePlayer();
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    void play(int frequencyHz, int durationMs);
    bool hasDevice();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
