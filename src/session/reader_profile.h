#pragma once

#include "session/reader_commands.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace session {

class CommandRunner;

// A reader's settings as the Reader page holds them, kept in a profile file (INI) to bring other
// readers to the same settings. The reader cannot report these settings back: a profile records
// what the page held when it was saved. The reader ID is never part of one.
struct ReaderProfile {
    int autoSend = 3;  // item of the auto-send list: A0 .. A4
    int hostPort = 0;  // item of the host port list: M0 .. M3
    int rssiLevel = 0; // 0 .. 250
    int gainLevel = 7; // 1 .. 7
    bool relayOnMode = false;
    int relayOnTime = 1; // seconds, 0 .. 999
    bool output1 = false;
    bool output2 = false;
    int baudRate = 10; // item of the line setting list (115200,n,8,1): Y0 .. YB

    bool operator==(const ReaderProfile&) const = default;
};

// Writes the profile; false with a reason when the file cannot be written.
bool SaveReaderProfile(const QString& path, const ReaderProfile& profile, QString* error);
// Reads a profile; nothing, with "the key and the reason", when a key is missing or out of range.
std::optional<ReaderProfile> LoadReaderProfile(const QString& path, QString* error);

// One step of applying a profile: what it sets, and its outcome once run.
struct ProfileStep {
    QString name;  // "Auto send", "Host port", ...
    QString value; // as the page shows it
    std::function<bool(CommandRunner&)> run;
};
// The steps in an order that keeps the line usable: the baud rate last (the reader answers at the
// new rate from then on). Each runs the page's own commands (with their pauses and resets).
QList<ProfileStep> ProfileSteps(const ReaderProfile& profile);

// The page's sequences, shared by the page's buttons and the profile: each true when every
// command of it was answered.
bool SetRelayOnTime(CommandRunner& exec, int seconds, bool relayOnMode);
bool SetGain(CommandRunner& exec, const reader::GainFields& gain); // the gain, then the reset
bool SetGainLevel(CommandRunner& exec, int level);

} // namespace session
