#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The reader's command texts, built from the values of the Reader page.
namespace reader {
inline constexpr const char* kReset = "BR";        // reset (also after settings that need one)
inline constexpr const char* kInitial = "X5A";     // initial settings
inline constexpr const char* kVersion = "V";       // firmware version
inline constexpr const char* kSerialNumber = "S";  // serial number
inline constexpr const char* kReaderId = "T";      // reader ID; "T" + four characters sets it
inline constexpr const char* kTamperReset = "BT";  // tamper alarm reset, sent while reading
inline constexpr const char* kStartReports = "A0"; // the read loop's start: send reports (auto-send mode 0)
inline constexpr const char* kPoll = "C";          // the read loop's poll; a tag's answer comes back to it
QByteArray setReaderId(const QByteArray& id);      // "T" + ID
QByteArray relayMode(bool on);                     // "R010001" on, "R010000" off
QByteArray output(int number, bool on);            // digital output 1 or 2: "L011", "L010", "L021", "L020"
QByteArray setBaudrate(int itemIndex);             // "Y%X":    Y0 .. YB
QByteArray autoSend(int itemIndex);                // "A%d":    A0 .. A4
QByteArray netPort(int itemIndex);                 // "M%d":    M0 .. M3
QByteArray rssiLevel(int position);                // "N%02X":  N00 .. NFA
QByteArray relayOnTime(int seconds);               // "R02%04X" of tenths of a second
struct GainFields {
    int gain1; // bits 7-6
    int gain2; // bits 5-3
    int gain3; // bits 2-0
    int byte() const { return gain1 * 64 + gain2 * 8 + gain3; }
};
// The gain fields of levels 1 to 7; the levels do not rise monotonically in the byte.
GainFields gainForLevel(int level);
QByteArray setGain(const GainFields& gain); // "W1C01%02X" of the gain byte

// What a command text does, for the frame monitor and a trace: "reset", "gain 4B", "command".
QString commandName(const QByteArray& text);

// Input lamps: positions 19 to 22 of a reply to an output command; '1' is active.
std::array<bool, 4> inputStates(const QByteArray& reply);
} // namespace reader
