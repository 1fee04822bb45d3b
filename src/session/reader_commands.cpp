/*
 * Builds the reader's command texts from setting values and turns such texts back into names for
 * display. The functions keep no state and share only the constants of the header. Except for the
 * gain level, arguments are not range-checked here, so callers must pass values that fit the
 * command.
 */
#include "session/reader_commands.h"

#include "host/hex.h"
#include "link/frame_codec.h"

namespace {
// Indexed by level minus 1. Level 3 gives 2*64 + 7*8 + 7 = 191 (BF), while level 4 gives 3*8 + 7 =
// 31 (1F).
constexpr reader::GainFields kGainTable[7] = {
    {0, 7, 0}, {0, 7, 7}, {2, 7, 7}, {0, 3, 7}, {3, 3, 7}, {2, 0, 7}, {3, 0, 7},
};
} // namespace

namespace reader {
// An empty ID would give the bare "T", which asks for the ID instead of setting it.
QByteArray setReaderId(const QByteArray& id) { return QByteArray(kReaderId) + id; }

QByteArray relayMode(bool on) { return on ? "R010001" : "R010000"; }

QByteArray output(int number, bool on) { return "L0" + QByteArray::number(number) + (on ? "1" : "0"); }

QByteArray setBaudrate(int itemIndex) { return "Y" + host::HexDigits(unsigned(itemIndex), 1); }
QByteArray autoSend(int itemIndex) { return "A" + QByteArray::number(itemIndex); }
QByteArray netPort(int itemIndex) { return "M" + QByteArray::number(itemIndex); }
QByteArray rssiLevel(int position) { return "N" + host::HexDigits(unsigned(position), 2); }
// 30 seconds become 300 tenths, "R02012C". The profile's maximum of 999 seconds is 9990 tenths
// (2706) and still fits the four digits.
QByteArray relayOnTime(int seconds) { return "R02" + host::HexDigits(unsigned(seconds * 10), 4); }
QByteArray setGain(const GainFields& gain) { return "W1C01" + host::HexDigits(unsigned(gain.byte()), 2); }

// The clamp keeps the index inside the table: level 0 gives level 1, level 9 gives level 7.
GainFields gainForLevel(int level) { return kGainTable[std::clamp(level, 1, 7) - 1]; }

std::array<bool, 4> inputStates(const QByteArray& reply) {
    std::array<bool, 4> on{};
    for (int i = 0; i < 4; ++i) on[static_cast<std::size_t>(i)] = FrameChar(reply, 19 + i) == '1';
    return on;
}
// Longest prefixes first where they share a letter.
QString commandName(const QByteArray& c) {
    struct Name {
        const char* prefix;
        const char* name;
    };
    static const Name names[] = {
        {kReset, "reset"},
        {kTamperReset, "tamper reset"},
        {kInitial, "initial settings"},
        {"R01", "relay mode"},
        {"R02", "relay ON time"},
        {"L01", "digital output 1"},
        {"L02", "digital output 2"},
        {"W1C01", "gain"},
        {"V", "firmware version"},
        {"S", "serial number"},
        {"Y", "baud rate"},
        {"M", "host port"},
        {"N", "RSSI level"},
        {"A", "auto-send mode"},
    };
    if (c == kPoll) return QStringLiteral("poll");
    // Tested before the table, whose "A" entry would match too. Setting auto-send mode 0 produces
    // the same text and so gets this name as well.
    if (c == kStartReports) return QStringLiteral("start reports (auto-send mode 0)");
    if (c == kReaderId) return QStringLiteral("reader ID");
    if (c.startsWith('T') && c.size() == 5) return QStringLiteral("set reader ID ") + QString::fromLatin1(c.mid(1));
    for (const Name& n : names)
        if (c.startsWith(n.prefix)) {
            // What follows the prefix is the value: "W1C014B" gives "gain 4B", a bare "V" just its
            // name.
            const QByteArray rest = c.mid(qsizetype(qstrlen(n.prefix)));
            return rest.isEmpty() ? QLatin1String(n.name)
                                  : QStringLiteral("%1 %2").arg(QLatin1String(n.name), QString::fromLatin1(rest));
        }
    return QStringLiteral("command");
}

} // namespace reader
