#include "session/reader_commands.h"

#include "host/hex.h"
#include "link/frame_codec.h"

namespace {
constexpr reader::GainFields kGainTable[7] = {
    {0, 7, 0}, {0, 7, 7}, {2, 7, 7}, {0, 3, 7}, {3, 3, 7}, {2, 0, 7}, {3, 0, 7},
};
} // namespace

namespace reader {
QByteArray setReaderId(const QByteArray& id) { return QByteArray(kReaderId) + id; }

QByteArray relayMode(bool on) { return on ? "R010001" : "R010000"; }

QByteArray output(int number, bool on) { return "L0" + QByteArray::number(number) + (on ? "1" : "0"); }

QByteArray setBaudrate(int itemIndex) { return "Y" + HexDigits(unsigned(itemIndex), 1); }
QByteArray autoSend(int itemIndex) { return "A" + QByteArray::number(itemIndex); }
QByteArray netPort(int itemIndex) { return "M" + QByteArray::number(itemIndex); }
QByteArray rssiLevel(int position) { return "N" + HexDigits(unsigned(position), 2); }
QByteArray relayOnTime(int seconds) { return "R02" + HexDigits(unsigned(seconds * 10), 4); }
QByteArray setGain(const GainFields& gain) { return "W1C01" + HexDigits(unsigned(gain.byte()), 2); }

GainFields gainForLevel(int level) { return kGainTable[std::clamp(level, 1, 7) - 1]; }

std::array<bool, 4> inputStates(const QByteArray& reply) {
    std::array<bool, 4> on{};
    for (int i = 0; i < 4; ++i) on[static_cast<std::size_t>(i)] = FrameChar(reply, 19 + i) == '1';
    return on;
}
} // namespace reader
