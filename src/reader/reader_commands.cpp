/*
 * Builds the reader's command texts from values and list positions, and reads the input states out
 * of a reply; it keeps no state.
 */
#include "reader/reader_commands.h"

#include <cstdio>

namespace {
QByteArray format(const char* f, int v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, f, v);
    // snprintf() returns the full length even when it cut the text, hence the upper limit.
    return QByteArray(buf, std::clamp(n, 0, int(sizeof buf) - 1));
}

constexpr reader::GainFields kGainTable[7] = {
    {0, 7, 0}, {0, 7, 7}, {2, 7, 7}, {0, 3, 7}, {3, 3, 7}, {2, 0, 7}, {3, 0, 7},
};
} // namespace

namespace reader {
QByteArray setBaudrate(int itemIndex) { return format("Y%X", itemIndex); }
QByteArray autoSend(int itemIndex) { return format("A%d", itemIndex); }
QByteArray netPort(int itemIndex) { return format("M%d", itemIndex); }
QByteArray rssiLevel(int position) { return format("N%02X", position); }
// Sent in tenths of a second: 5 s gives 50 and goes out as "R020032".
QByteArray relayOnTime(int seconds) { return format("R02%04X", seconds * 10); }
QByteArray setGain(int gainByte) { return format("W1C01%02X", gainByte); }

// Level 4 gives the row {0, 3, 7}; a level outside 1 to 7 takes the nearest end.
GainFields gainForLevel(int level) { return kGainTable[std::clamp(level, 1, 7) - 1]; }

std::array<bool, 4> inputStates(const QByteArray& reply) {
    std::array<bool, 4> on{};
    // Characters 18 to 21, counted from 0; one missing from a short reply counts as off.
    for (int i = 0; i < 4; ++i) on[static_cast<std::size_t>(i)] = reply.size() > 18 + i && reply[18 + i] == '1';
    return on;
}
} // namespace reader
