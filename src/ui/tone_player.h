#pragma once

#include "host/real_host.h"

#include <memory>
#include <string>

namespace ui {

// Blocking tones through ALSA, the window's (the command-line companion links no sound library). The PCM device is
// opened once, on the first tone, and kept. Without a sound device, or with one that another program holds, a tone
// still lasts its duration, silently: the open never waits for a busy device.
class TonePlayer : public host::ToneOutput {
public:
    explicit TonePlayer(std::string device = "default");
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    void play(int frequencyHz, int durationMs) override;
    bool hasDevice();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ui
