#pragma once

#include <cstdint>
#include <optional>

// A site of several readers along a corridor, and tags that walk from reader to reader and back:
// what each reader hears of each tag at a moment. It is a function of the wall clock alone, so
// several simulated readers (separate processes) agree on where every tag is without talking to
// each other. Reader r stands at position r; tag k walks from 0 to readers-1 and back, one
// reader's distance per leg, starting at its own offset; a reader hears a tag within 1.2 of
// it, with an RSSI falling 40 per unit of distance from 0xF0, plus noise and now and then a fade.
namespace sim {

class SiteWalk {
public:
    struct Options {
        int readers = 3;
        int legMs = 20000; // from one reader to the next
        int noise = 8;     // RSSI noise, up to this either way
        // One report in fadeEvery (0: none) is caught in a fade, fadeDepth weaker: what walls,
        // bodies and reflections do to a radio link indoors.
        int fadeEvery = 20;
        int fadeDepth = 25;
        std::uint32_t seed = 1;
    };
    explicit SiteWalk(Options options) : m_o(options) {}

    // Where tag k stands at the time (0 to readers-1; a fraction between readers).
    double position(int tag, std::int64_t epochMs) const;
    // The RSSI reader r hears of tag k at the time, or nothing when out of its range.
    std::optional<int> rssi(int tag, int reader, std::int64_t epochMs) const;
    // The reader nearest the tag at the time (its true zone).
    int nearest(int tag, std::int64_t epochMs) const;
    const Options& options() const { return m_o; }

    // "READERS:INDEX[:LEG_SECONDS]" for the simulator's option.
    static bool Parse(const char* text, Options* options, int* index);

private:
    Options m_o;
};

} // namespace sim
