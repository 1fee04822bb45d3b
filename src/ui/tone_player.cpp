/*
 * Plays sine tones through ALSA and blocks the caller for the tone's length. play() fixes its end
 * time first, opens the device if needed, writes the samples, drains them and then waits out what
 * remains, so a silent tone takes as long as a heard one.
 */
#include "ui/tone_player.h"

#include "host/precise_clock.h"

#include <QLoggingCategory>

#include <alsa/asoundlib.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcTones, "quavi.ui.tones")

namespace ui {

namespace {
constexpr unsigned kRate = 22050;

// ALSA's default handler prints to standard error; this one drops its messages for the whole
// process.
void silenceAlsaErrors(const char*, int, const char*, int, const char*, ...) {}
} // namespace

struct TonePlayer::Impl {
    std::string device;
    snd_pcm_t* pcm = nullptr;
    bool tried = false;

    bool ensureOpen() {
        // One attempt only: a failed open is remembered, and later tones stay silent without
        // trying again.
        if (tried) return pcm != nullptr;
        tried = true;
        snd_lib_error_set_handler(&silenceAlsaErrors);
        // A blocking open waits while another program holds the device, which would freeze the
        // window at its first tone: open without waiting, then write in blocking mode.
        if (const int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
            error < 0) {
            qCInfo(lcTones) << "no sound device" << device.c_str() << "(" << snd_strerror(error)
                            << "): tones are silent";
            pcm = nullptr;
            return false;
        }
        if (snd_pcm_nonblock(pcm, 0) < 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
            return false;
        }
        // 20 ms of latency keeps a 5 ms tone close to 5 ms.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 20000) < 0) {
            snd_pcm_close(pcm);
            pcm = nullptr;
            return false;
        }
        return true;
    }
};

TonePlayer::TonePlayer(std::string device) : m_impl(std::make_unique<Impl>()) { m_impl->device = std::move(device); }

TonePlayer::~TonePlayer() {
    if (m_impl->pcm) snd_pcm_close(m_impl->pcm);
}

bool TonePlayer::hasDevice() { return m_impl->ensureOpen(); }

void TonePlayer::play(int frequencyHz, int durationMs) {
    if (durationMs <= 0) return;
    // Taken before the device is opened, so the time spent opening counts towards the duration.
    const std::int64_t end = host::precise::nowUs() + std::int64_t(durationMs) * 1000;
    if (m_impl->ensureOpen() && frequencyHz > 0) {
        // At 22050 frames a second, 5 ms gives 110 frames, the fraction dropped.
        const std::size_t frames = static_cast<std::size_t>(kRate) * static_cast<std::size_t>(durationMs) / 1000;
        std::vector<std::int16_t> samples(frames);
        // The phase advance per frame in radians, about 0.285 for 1000 Hz.
        const double step = 2.0 * M_PI * frequencyHz / kRate;
        for (std::size_t i = 0; i < frames; ++i)
            samples[i] = static_cast<std::int16_t>(8000.0 * std::sin(step * static_cast<double>(i)));
        // The drain that ended the previous tone left the device stopped; it must be prepared
        // before it takes samples again.
        snd_pcm_prepare(m_impl->pcm);
        std::size_t done = 0;
        while (done < frames) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_impl->pcm, samples.data() + done, frames - done);
            if (n < 0) {
                // After an underrun the device is made ready and the same samples are tried again;
                // an error that cannot be recovered ends the writing.
                if (snd_pcm_recover(m_impl->pcm, static_cast<int>(n), 1) < 0) break;
                continue;
            }
            done += static_cast<std::size_t>(n);
        }
        // Blocks until the queued samples have been played.
        snd_pcm_drain(m_impl->pcm);
    }
    // A missing device, or a device that returned early, still costs the tone's duration.
    host::precise::waitUntilUs(end);
}

} // namespace ui
