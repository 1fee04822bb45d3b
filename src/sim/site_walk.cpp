/*
 * Computes where a tag stands and how strongly a reader hears it from the options, the indices and
 * the given time, with no changing state. position() folds the clock into a walk there and back,
 * rssi() turns the distance into a signal with hashed noise, and nearest() rounds the position.
 */
#include "sim/site_walk.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {
// A repeatable noise draw from its coordinates (splitmix64).
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

double SiteWalk::position(int tag, std::int64_t epochMs) const {
    const int span = m_o.readers - 1;
    if (span <= 0) return 0;
    const std::int64_t period = std::int64_t(2) * span * m_o.legMs;
    // Each tag starts at its own point of the walk.
    const std::int64_t offset = (std::int64_t(tag) * 7919 * m_o.legMs / 10) % period;
    const std::int64_t t = ((epochMs + offset) % period + period) % period;
    const double legs = double(t) / m_o.legMs;
    // With 3 readers and legs of 20000 ms the period is 80000. Tag 1 at time 0 has the offset
    // 78000, which is 3.9 legs and folds back to position 0.1.
    return legs <= span ? legs : 2.0 * span - legs;
}

std::optional<int> SiteWalk::rssi(int tag, int reader, std::int64_t epochMs) const {
    const double distance = std::abs(position(tag, epochMs) - reader);
    if (distance > 1.2) return std::nullopt;
    // A new noise draw every 100 ms of the clock.
    const std::uint64_t draw = mix((std::uint64_t(epochMs / 100) << 20) ^ (std::uint64_t(tag) << 8) ^
                                   std::uint64_t(reader) ^ (std::uint64_t(m_o.seed) << 40));
    const int noise = m_o.noise > 0 ? int(draw % std::uint64_t(2 * m_o.noise + 1)) - m_o.noise : 0;
    const bool fade = m_o.fadeEvery > 0 && (draw >> 32) % std::uint64_t(m_o.fadeEvery) == 0;
    // At distance 1 the default options give 200, up to 8 either way, and 25 less in a fade.
    const int value = 0xF0 - int(std::lround(40 * distance)) + noise - (fade ? m_o.fadeDepth : 0);
    return value < 0 ? 0 : value > 0xFF ? 0xFF : value;
}

int SiteWalk::nearest(int tag, std::int64_t epochMs) const { return int(std::lround(position(tag, epochMs))); }

// Without a third number the leg keeps its present length in whole seconds. On failure neither
// output is touched.
bool SiteWalk::Parse(const char* text, Options* options, int* index) {
    int readers = 0;
    int at = 0;
    int legSeconds = options->legMs / 1000;
    const int n = std::sscanf(text, "%d:%d:%d", &readers, &at, &legSeconds);
    if (n < 2 || readers < 1 || readers > 100 || at < 0 || at >= readers || legSeconds < 1 || legSeconds > 86400)
        return false;
    options->readers = readers;
    options->legMs = legSeconds * 1000;
    *index = at;
    return true;
}

} // namespace sim
